/*
 * Parses and builds message file names in memory, using MessageTitle and TitleMarkers to find the
 * number and markers.
 */
#include "store/message_file.h"

#include <climits>

bool IsMessageFileName(std::string_view name) {
    return !name.empty() && name[0] != '.' && MessageTitle(name).size() < name.size();
}

int32_t MessageNumberOf(std::string_view fileName) {
    // Read in place: listings ask for it once per message.
    const size_t dot = MessageTitle(fileName).size();
    if (dot == fileName.size()) return 0;
    size_t end = 0;
    long long number = 0;
    // The loop can read an 11th digit, and more than 10 digits gives 0, so number stays within
    // long long before the INT32_MAX check. Example: "7+S.eml" stops at '+' with 7.
    while (end < dot && end <= 10 && fileName[end] >= '0' && fileName[end] <= '9') {
        number = number * 10 + (fileName[end++] - '0');
    }
    if (end == 0 || end > 10) return 0;
    return number > INT32_MAX ? 0 : static_cast<int32_t>(number);
}

std::string MessageFileName(int32_t number, const std::string& markers) {
    return std::to_string(number) + markers + ".eml";
}

std::string NameWithMarkers(std::string_view fileName, std::string_view markers) {
    const std::string_view title = MessageTitle(fileName);
    // The part before the first '+' is kept. Example: "7+S.eml" with "+D" gives "7+D.eml".
    std::string name(title.substr(0, title.size() - TitleMarkers(title).size()));
    name += markers;
    name += ".eml";
    return name;
}
