/*
 * Picks which of the entries a folder listing holds for one message number names the file as it is
 * now, since a rename seen half-way lists both names. CurrentNameAmong checks the disk;
 * CurrentEntryOf and FindCurrentMessage apply it to entries; FindCurrentMessageName lists the
 * folder anew for each call.
 */
#include "store/current_message_file.h"

#include "platform/file_ops.h"
#include "platform/mail_path.h"

size_t CurrentNameAmong(const std::string& folder, const std::vector<std::string_view>& names) {
    // A single name is returned without a disk check; if none exists, index 0 is used.
    if (names.size() > 1)
        for (size_t i = 0; i < names.size(); ++i)
            if (PathExists(MailFilePath(folder, names[i]))) return i;
    return 0;
}

const IndexedMessage& CurrentEntryOf(const std::string& folder, std::span<const IndexedMessage> entries) {
    if (entries.size() == 1) return entries[0];
    std::vector<std::string_view> names;
    for (const IndexedMessage& m : entries) names.push_back(m.name);
    return entries[CurrentNameAmong(folder, names)];
}

bool FindCurrentMessage(const std::string& folder, const IndexedFolder& listing, int32_t number,
                        IndexedMessage& found) {
    const std::span<const IndexedMessage> entries = IndexedEntriesOf(*listing, number);
    if (entries.empty()) return false;
    found = CurrentEntryOf(folder, entries);
    return true;
}

bool FindCurrentMessageName(const std::string& folder, int32_t number, std::string& name) {
    IndexedMessage found;
    // On false `name` keeps its old value.
    if (!FindCurrentMessage(folder, ListIndexedFolder(folder), number, found)) return false;
    name = std::move(found.name);
    return true;
}
