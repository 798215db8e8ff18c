#pragma once
// The flags of a stored message. A flag is a marker in the message file name, before ".eml"
// ("7+S+D.eml" is seen and deleted); marker letters are case-sensitive. The markers of a name
// and the name with other markers: store/message_file.h.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

// One flag: its IMAP name and its marker in the file name.
struct MessageFlag {
    const char* name;
    const char* marker;
};

inline constexpr MessageFlag kFlagAnswered{"\\Answered", "+A"};
inline constexpr MessageFlag kFlagFlagged{"\\Flagged", "+F"};
inline constexpr MessageFlag kFlagDeleted{"\\Deleted", "+D"};
inline constexpr MessageFlag kFlagSeen{"\\Seen", "+S"};
inline constexpr MessageFlag kFlagDraft{"\\Draft", "+d"};

// Every flag, in the order a flag list names them.
inline constexpr const MessageFlag* kMessageFlags[] = {&kFlagAnswered, &kFlagFlagged, &kFlagDeleted, &kFlagSeen,
                                                       &kFlagDraft};

inline constexpr const char* MarkerSeen = kFlagSeen.marker;
inline constexpr const char* MarkerAnswered = kFlagAnswered.marker;
inline constexpr const char* MarkerFlagged = kFlagFlagged.marker;
inline constexpr const char* MarkerDeleted = kFlagDeleted.marker;
inline constexpr const char* MarkerDraft = kFlagDraft.marker;

// True when the title (a message file name without ".eml") carries `marker` anywhere.
inline bool TitleHasMarker(std::string_view title, std::string_view marker) {
    return title.find(marker) != std::string_view::npos;
}

// Appends the flag's marker to `markers` when they do not carry it yet.
inline void AddMarker(std::string& markers, const MessageFlag& flag) {
    if (!TitleHasMarker(markers, flag.marker)) markers += flag.marker;
}

// Removes every occurrence of the flag's marker from `markers`.
inline void RemoveMarker(std::string& markers, const MessageFlag& flag) {
    const std::string_view marker = flag.marker;
    for (size_t at = markers.find(marker); at != std::string::npos; at = markers.find(marker, at))
        markers.erase(at, marker.size());
}

// The flags of a title's (or markers') markers as bits, bit i for kMessageFlags[i]. One pass over
// the title: every marker is a "+" and one letter. A whole file name gives its title's bits.
inline uint8_t FlagBitsOf(std::string_view title) {
    uint8_t bits = 0;
    for (size_t at = title.find('+'); at != std::string_view::npos && at + 1 < title.size();
         at = title.find('+', at + 1))
        for (size_t i = 0; i < std::size(kMessageFlags); ++i)
            if (title[at + 1] == kMessageFlags[i]->marker[1]) bits = static_cast<uint8_t>(bits | (1u << i));
    return bits;
}

// The markers of flag bits (as FlagBitsOf gives them), in the order of kMessageFlags.
inline std::string MarkersOfFlagBits(uint8_t bits) {
    std::string markers;
    for (size_t i = 0; i < std::size(kMessageFlags); ++i)
        if (bits & (1u << i)) markers += kMessageFlags[i]->marker;
    return markers;
}
