#pragma once
// The in-memory index of the mail folders: for each folder, its message files with their number,
// markers (in the name), size, modification time and, once asked for, the size IMAP shows.
//
// One index per folder is shared by every session of the process. It is kept valid by the
// folder's own change times: a folder whose modification and status change times are those seen
// at the last listing is not read again; a changed one is read by name only, and only the names
// not seen before are looked at further. A listing taken while the folder's times were not yet
// behind the clock (a change in the same clock tick could still follow unnoticed) is trusted
// only until the next listing. Nothing is written to disk.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/message_file.h"

// One message file ("*.eml", the extension in any letter case) of a folder: the one record of a
// listed message, which the servers read in the shared listing as it is.
struct IndexedMessage {
    std::string name;      // as stored: "12+S+F.eml"
    int32_t number = 0;    // MessageNumberOf (0 for a name without a leading number): its IMAP UID
    uint64_t size = 0;     // bytes on disk
    int64_t modified = 0;  // modification time, nanoseconds since the epoch
    ino_t inode = 0;

    // The name without ".eml": number and markers ("12+S+F").
    std::string_view Title() const { return MessageTitle(name); }
    // The modification time in whole seconds.
    time_t ModifiedSeconds() const { return static_cast<time_t>(modified / 1000000000); }
};

// The messages of a folder in ascending number, then name; never changed once handed out.
using IndexedFolder = std::shared_ptr<const std::vector<IndexedMessage>>;

// The lock of the names of `folder`. The process places, renames and
// removes message files only while it holds the lock of their folder, and a listing reads the
// folder's names under it: a directory read while names come and go may miss some of the others,
// so without it a listing could show a message without one placed before it, or lose one being
// renamed.
class FolderNamesLock {
public:
    FolderNamesLock(std::shared_ptr<void> state, std::mutex& names) : m_state(std::move(state)), m_lock(names) {}

private:
    std::shared_ptr<void> m_state;  // the folder's state, which owns the mutex: let go after it
    std::unique_lock<std::mutex> m_lock;
};
[[nodiscard]] FolderNamesLock LockFolderNames(const std::string& folder);

// A new message file waiting to be put in its folder: `place` puts it there (a rename or a link)
// and tells whether it did. It may run on another thread, one that places the files queued
// before it, while the thread that queued it waits in RunPlacements.
struct QueuedPlacement {
    std::function<bool()> place;
    bool placed = false;  // set once it has run
};

// Queues `placement` for `folder` and returns its ticket. Called while the number of its file is
// the account's newest (under the account's counter lock), so that the files of a folder are
// queued, and placed, in the order of their numbers.
uint64_t QueuePlacement(const std::string& folder, std::shared_ptr<QueuedPlacement> placement);

// Returns once the placements queued for `folder` up to `ticket` have run, in their order under
// the folder's names lock (this thread runs the ones queued so far when no other does), and with
// `durable` once an fsync of the folder that began after them has ended (shared with the other
// threads, see SyncFolder); false when that fsync failed. A listing that reads the folder after a
// placement likewise waits for (or runs) that fsync before it shows the file, so that no number
// is shown that a power cut could take back.
bool RunPlacements(const std::string& folder, uint64_t ticket, bool durable);

// The current listing of `folder`. A folder that cannot be read
// lists as empty. It shows the folder as it was between two changes made under its lock.
IndexedFolder ListIndexedFolder(const std::string& folder);

// A listing in the order of modification time, oldest first (messages of one time in ascending
// number, then name): its entries in place, in the listing it keeps.
struct IndexedOrder {
    IndexedFolder listing;
    std::vector<const IndexedMessage*> entries;
};
// The current listing of `folder` in that order. Sorted once per change of the folder and shared.
std::shared_ptr<const IndexedOrder> ListIndexedFolderByTime(const std::string& folder);

// What the mailbox commands read of a listing as a whole: each message number once, ascending,
// with the flags (FlagBitsOf) of its entry, the one that CurrentNameAmong chooses where a number
// is listed under two names.
struct IndexedNumbers {
    std::vector<int32_t> numbers;  // every number above 0, each once, ascending
    std::vector<uint8_t> flags;    // beside numbers
    size_t unseen = 0;             // the numbers whose flags lack \Seen
    size_t firstUnseen = 0;        // the position + 1 of the first of them; 0 when there is none
};

// The numbers of `listing`, the listing of `folder`: made once per listing and shared while it
// is the folder's current one (a listing with a number under two names is looked at anew each
// time, as the names on disk decide).
std::shared_ptr<const IndexedNumbers> IndexedNumbersOf(const std::string& folder, const IndexedFolder& listing);

// The messages of `number` in the listing (normally one; a name change seen half-way can show
// two names of one number for a moment), found by binary search.
std::vector<IndexedMessage> IndexedMessagesOf(const IndexedFolder& listing, int32_t number);
// The same entries in place, from `from` on (a position at or before them, for a walk that
// goes up the numbers); they stay valid while the listing is held.
std::span<const IndexedMessage> IndexedEntriesOf(const std::vector<IndexedMessage>& listing, int32_t number,
                                                 size_t from = 0);

// The size of the message `name` of `folder` as IMAP shows it (the doubled leading dots of the
// stored wire form undone). Measured once per file and kept while the file is unchanged; -1
// when the file cannot be read.
int64_t IndexedImapSize(const std::string& folder, const IndexedMessage& message);
// The same for the file `name` as the folder's last listing shows it; -1 when it is not listed.
int64_t IndexedImapSize(const std::string& folder, const std::string& name);
// The IMAP sizes measured before of entries of `listing`, read under one lock of the folder's
// index: sizes[i] is -1 when entries[i] has not been measured yet, and every size is -1 when
// `listing` is no longer the folder's current one. Nothing is measured here.
void KnownImapSizes(const std::string& folder, const IndexedFolder& listing,
                    const std::vector<const IndexedMessage*>& entries, std::vector<int64_t>& sizes);
