#pragma once
// The flags of a stored message. A flag is a marker in the message file name, before ".eml"
// ("7+S+D.eml" is seen and deleted); marker letters are case-sensitive.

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
inline constexpr const MessageFlag* kMessageFlags[] = {&kFlagAnswered, &kFlagFlagged, &kFlagDeleted,
                                                       &kFlagSeen, &kFlagDraft};

inline constexpr const char* MarkerSeen = kFlagSeen.marker;
inline constexpr const char* MarkerAnswered = kFlagAnswered.marker;
inline constexpr const char* MarkerFlagged = kFlagFlagged.marker;
inline constexpr const char* MarkerDeleted = kFlagDeleted.marker;
inline constexpr const char* MarkerDraft = kFlagDraft.marker;

// True when the title (a message file name without ".eml") carries `marker` anywhere.
inline bool TitleHasMarker(std::string_view title, std::string_view marker) {
    return title.find(marker) != std::string_view::npos;
}
