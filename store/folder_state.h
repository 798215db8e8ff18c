#pragma once
// What every session of the process shares about one mail folder, in one object per folder path
// (NormalFolderPath): the folder's index (store/folder_index.h: its listing, the lock of its
// names, the placements queued for it, the IMAP sizes of its files), the message counter of an
// account's folder, and the \Recent mark of IMAP.
// Also the values IMAP gives the folder as a whole: its UIDVALIDITY and UIDNEXT. An object, once
// made, lives as long as the process.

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
#include "store/folder_index.h"

// The IMAP size measured of one file, valid while its size and modification time are these.
struct MeasuredSize {
    uint64_t size;
    int64_t modified;
    int64_t imapSize;
};

// The index of one folder (store/folder_index.cpp keeps it).
struct FolderIndex {
    std::mutex lock;
    std::mutex names;  // LockFolderNames; taken after `lock`, never before it
    // Under `names`: the last ticket whose placement has run, and the fsync of the folder that
    // makes the placed files durable (0 before any).
    uint64_t ran = 0;
    uint64_t placedSync = 0;
    std::mutex queueLock;                                 // taken alone, or after `names`
    uint64_t queued = 0;                                  // under queueLock: the last ticket handed out
    std::vector<std::shared_ptr<QueuedPlacement>> queue;  // under queueLock: tickets ran + 1 ...
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified = 0;  // the folder's times at the last listing
    int64_t changed = 0;
    bool trusted = false;  // those times lay before the clock when the listing began
    IndexedFolder listing = std::make_shared<const std::vector<IndexedMessage>>();
    IndexedFolder byTime;                               // the listing by modification time, made when first asked for
    IndexedFolder byTimeOf;                             // the listing it was made from
    std::unordered_map<ino_t, MeasuredSize> imapSizes;  // by file, kept across renames
};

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

// The state of the folder at `path` (any spelling of it). Each thread remembers the last folder it
// asked for, so that a command that asks once per message finds it without the table.
FolderState& FolderStateOf(const std::string& path);

// \Recent bookkeeping shared by every session of the process: per mailbox folder, the highest
// UID that some session has already been told about. Claim makes the messages above it recent
// to the caller and raises the mark; read-only callers only look.
void ClaimRecent(const std::string& folder, const std::vector<int32_t>& uids, bool claim,
                 std::unordered_set<int32_t>& recent);
// The number of the messages that no session has been told about yet.
uint32_t CountUnclaimedRecent(const std::string& folder, const std::vector<int32_t>& uids);

// UIDVALIDITY of a mailbox folder: fixed for the folder as long as it exists (its inode), so a
// folder that another one replaces, by deletion and creation or by a rename, gets a new value.
// 0 when the folder does not exist.
uint32_t MailboxUidValidity(const std::string& folder);
// UIDNEXT: the number after `lastNumber` (CDataMail::LastMessageNumber, read before the mailbox
// was listed) and after every UID of the mailbox, so that a message that appears later has a UID
// at or above it.
int32_t MailboxUidNext(int64_t lastNumber, int32_t highestUid);
