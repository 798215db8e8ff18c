#pragma once
// What every session of the process shares about one mail folder, in one object per folder path
// (NormalFolderPath): the folder's index (folder_index_private.h), the message counter of an
// account's folder, and the \Recent mark of IMAP. An object, once made, lives as long as the
// process. Only the store's own files include this header; the servers use mailbox_state.h.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ini_file.h"
#include "store/folder_index_private.h"

// The counter of one account as this process knows it. `last` is never below the counter file
// nor, once `known`, below any number stored in the account's folders when it was first read:
// a counter write lost in a crash (the file is written without fsync) can so never bring back a
// number that a stored message carries. `folderId` notices an account folder made anew. Kept in
// the state of the account's own folder.
struct AccountCounter {
    std::mutex lock;
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t last = 0;
    bool unsynced = false;  // written since the last fsync
    // The counter file as this process last wrote it, and what lstat told right after the write.
    // While the file still shows that (the same file, size and times; a change by anyone else
    // moves its change time), `last` is what it holds: it is neither read again nor, to check
    // that it can be written, written again.
    bool written = false;
    CIniFile file;
    struct stat writtenStat {};
    // For each folder a message was queued for: the ticket of the last one (QueuePlacement).
    // LastMessageNumber waits for them.
    std::map<std::string, uint64_t> placements;
};

struct FolderState {
    FolderIndex index;
    AccountCounter counter;  // for an account's folder: its message counter
    std::mutex recentLock;
    int32_t recentMark = 0;  // under recentLock: the highest UID some IMAP session has been told of
};

// The state of the folder at `path` (any spelling of it). Each thread remembers the last folder it
// asked for, so that a command that asks once per message finds it without the table.
FolderState& FolderStateOf(const std::string& path);
