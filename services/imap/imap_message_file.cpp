#include "services/imap/imap_message_file.h"

#include <fnmatch.h>

#include "store/folder_index.h"
#include "store/message_file.h"

int ListMessageFiles(const std::string& folder, std::vector<ImapMessageFile>& files, const std::string& pattern) {
    // The store's index of the folder; a pattern of one number ("12.eml", "12+*.eml") looks at
    // that number's entries only.
    IndexedFolder listing = ListIndexedFolder(folder);
    std::vector<IndexedMessage> one;
    const std::vector<IndexedMessage>* source = listing.get();
    size_t digits = pattern.find_first_not_of("0123456789");
    if (digits > 0 && digits <= 9 && digits != std::string::npos &&
        (pattern[digits] == '.' || pattern[digits] == '+')) {
        one = IndexedMessagesOf(listing, static_cast<int32_t>(std::stol(pattern.substr(0, digits))));
        source = &one;
    }
    size_t before = files.size();
    for (const IndexedMessage& f : *source) {
        if (pattern != "*.eml" &&
            fnmatch(pattern.c_str(), f.name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE | FNM_PERIOD) != 0)
            continue;
        ImapMessageFile m;
        m.name = f.name;
        m.title = MessageTitle(f.name);
        m.number = f.number;
        m.size = static_cast<int64_t>(f.size);
        m.modified = static_cast<time_t>(f.modified / 1000000000);
        files.push_back(std::move(m));
    }
    return static_cast<int>(files.size() - before);
}
