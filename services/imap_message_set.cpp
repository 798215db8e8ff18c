#include "services/imap_message_set.h"

#include <string>

namespace {

// The number at the start of a piece of a set: blanks skipped, an optional sign, the digits; 0
// without digits ("*" too).
int32_t LeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        n = n * 10 + (text[i++] - '0');
        if (n > INT32_MAX) n = INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -n : n);
}

}  // namespace

void ResolveMessageSetIn(std::string_view set, const std::vector<ImapMessageFile>& files,
                         std::vector<int32_t>& list) {
    size_t start = 0;
    while (start <= set.size()) {
        size_t comma = set.find(',', start);
        if (comma == std::string_view::npos) comma = set.size();
        std::string_view piece = set.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty()) continue;
        int32_t low = LeadingNumber(piece);
        int32_t high = low;
        size_t colon = piece.find(':');
        if (colon != std::string_view::npos) high = LeadingNumber(piece.substr(colon + 1));
        for (const ImapMessageFile& f : files) {
            if (f.number < low || (high != 0 && f.number > high)) continue;
            list.push_back(f.number);
        }
    }
}

std::unordered_set<int32_t> MessageNumberSet(const std::vector<int32_t>& list) {
    return std::unordered_set<int32_t>(list.begin(), list.end());
}

void ListSetFiles(const std::string& folder, std::string_view set, std::vector<ImapMessageFile>& files) {
    size_t b = set.find_first_not_of(' ');
    size_t e = set.find_last_not_of(' ');
    std::string_view number = b == std::string_view::npos ? set.substr(0, 0) : set.substr(b, e - b + 1);
    bool single = !number.empty() && number.size() <= 9 && number[0] != '0' &&
                  number.find_first_not_of("0123456789") == std::string_view::npos;
    if (!single) {
        ListMessageFiles(folder, files);
        return;
    }
    ListMessageFiles(folder, files, std::string(number) + ".eml");
    ListMessageFiles(folder, files, std::string(number) + "+*.eml");
}

std::unordered_set<int32_t> SelectSetFiles(const std::string& folder, std::string_view set,
                                           std::vector<ImapMessageFile>& files) {
    ListSetFiles(folder, set, files);
    std::vector<int32_t> numbers;
    ResolveMessageSetIn(set, files, numbers);
    return MessageNumberSet(numbers);
}
