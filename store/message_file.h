#pragma once
// The name of a message file: <number><markers>.eml ("7+S+D.eml"), the flag markers
// (store/message_flags.h) in the order they were set. Names of message files are built and taken
// apart only here, without touching the disk (the rename: store/message_rename.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "store/message_flags.h"

// True when a folder entry named `name` is a message file: it ends in ".eml" in any letter case
// and does not begin with "." (temporary files do).
bool IsMessageFileName(std::string_view name);
// The number of a message file name (7 of "7+S.eml"); 0 when the name is no message file name.
int32_t MessageNumberOf(std::string_view fileName);
// "<number><markers>.eml".
std::string MessageFileName(int32_t number, const std::string& markers = "");

// The title of a message file name: the name without its ".eml" ("7+S+D" of "7+S+D.eml"). A name
// without that extension is its own title.
inline std::string_view MessageTitle(std::string_view name) {
    constexpr std::string_view kExtension = ".eml";
    if (name.size() < kExtension.size()) return name;
    const std::string_view tail = name.substr(name.size() - kExtension.size());
    // The stored form first: FETCH and every sync ask once per message.
    if (tail == kExtension) return name.substr(0, name.size() - kExtension.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        if (LowerAscii(tail[i]) != kExtension[i]) return name;
    }
    return name.substr(0, name.size() - kExtension.size());
}

// The markers of a title: all from its first "+" on ("+S+D" of "7+S+D"); empty when it has none.
inline std::string_view TitleMarkers(std::string_view title) {
    const size_t plus = title.find('+');
    return plus == std::string_view::npos ? std::string_view() : title.substr(plus);
}

// The markers of a message file name ("+S+D" of "7+S+D.eml").
inline std::string FlagMarkers(std::string_view fileName) { return std::string(TitleMarkers(MessageTitle(fileName))); }

// The name of the same message carrying `markers` in place of its own ("7+S.eml" of "7.eml" and
// "+S"); the extension is written as ".eml".
std::string NameWithMarkers(std::string_view fileName, std::string_view markers);
