#pragma once
// What every session of the process shares about one mail folder, in one object per folder path
// (NormalFolderPath): the folder's index (folder_index_private.h), the message counter of an
// account's folder, and the \Recent mark of IMAP. An object lives while its folder exists or
// somebody holds it: the state of a folder that is gone (deleted, renamed away) and that nobody
// holds is dropped, so that the table does not grow with every folder the process ever met.
// Only the store's own files include this header; the servers use mailbox_state.h.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ini_file.h"
#include "store/folder_index_private.h"

// The counter of one account as this process knows it. `last` is never below the counter file
// nor, once `known`, below any number stored in the account's folders when it was first read:
// a counter write lost in a crash (the file is written without fsync) can so never bring back a
// number that a stored message carries. `device` and `inode` notice an account folder made anew.
// Kept in the state of the account's own folder.
struct AccountCounter {
    std::mutex lock;
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t last = 0;
    // The highest number handed out or told a session (LastMessageNumber, UIDNEXT): while the
    // process runs the counter goes on above it, also when the account's folder and its counter
    // file are put back from an older copy, so that no session sees a UID given twice.
    int64_t told = 0;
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

// A hold on one folder's state: the state stays while any hold on it lasts.
using FolderStateHold = std::shared_ptr<FolderState>;

// The state of the folder at `path` (any spelling of it). Each thread remembers the last folder it
// asked for, so that a command that asks once per message finds it without the table; that
// memory holds the state too.
FolderStateHold FolderStateOf(const std::string& path);
// Drops the states of `path` and of the folders below it that no longer exist, that nobody
// holds and that have nothing queued: for the mail store, after it removed or moved a folder.
// The states of other folders that are gone are dropped as the table grows.
void DropGoneFolderStates(const std::string& path);
// The number of folder states kept.
size_t FolderStateCount();
