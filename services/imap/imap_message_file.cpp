/*
 * Turns the store's index of a folder into ImapMessageFile records appended to the caller's
 * vector. The form taking a folder name only lists the folder and hands the listing to the second
 * form.
 */
#include "services/imap/imap_message_file.h"

#include "store/folder_index.h"
#include "store/message_file.h"

int ListMessageFiles(const std::string& folder, std::vector<ImapMessageFile>& files) {
    return ListMessageFiles(ListIndexedFolder(folder), files);  // the store's index of the folder
}

int ListMessageFiles(const IndexedFolder& listing, std::vector<ImapMessageFile>& files) {
    size_t before = files.size();
    for (const IndexedMessage& f : *listing) {
        ImapMessageFile m;
        m.name = f.name;
        m.title = MessageTitle(f.name);
        m.number = f.number;
        m.size = static_cast<int64_t>(f.size);
        // The index's modified value is divided by 10^9 into whole seconds for time_t, dropping
        // the remainder.
        m.modified = static_cast<time_t>(f.modified / 1000000000);
        files.push_back(std::move(m));
    }
    // The vector is not cleared first, so this is the count appended by this call, not the
    // vector's size.
    return static_cast<int>(files.size() - before);
}
