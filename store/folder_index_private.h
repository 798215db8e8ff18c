#pragma once
// The state of one folder's index (folder_index.cpp keeps it), held in the folder's shared state
// (folder_state_private.h). Only the store's own files include this header.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/folder_index.h"

// The IMAP size measured of one file, valid while its size and modification time are these.
struct MeasuredSize {
    uint64_t size;
    int64_t modified;
    int64_t imapSize;
};

// The index of one folder.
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
    std::shared_ptr<const IndexedOrder> byTime;         // the listing by modification time, made when first asked for
    std::shared_ptr<const IndexedNumbers> numbers;      // the listing's numbers, made when first asked for
    IndexedFolder numbersOf;                            // the listing they were made from
    std::unordered_map<ino_t, MeasuredSize> imapSizes;  // by file, kept across renames
};

// The index of the folder at `path` (any spelling of it), held: the folder's state stays while
// the hold lasts (folder_state_private.h).
std::shared_ptr<FolderIndex> FolderIndexOf(const std::string& path);
