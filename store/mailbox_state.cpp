/*
 * Keeps per-folder \Recent marks shared by all sessions and derives UIDVALIDITY and UIDNEXT.
 * ClaimRecent and CountUnclaimedRecent read recentMark only under the folder's recentLock, so a
 * claim and a count do not interleave. Both use upper_bound and so need uids in ascending order.
 */
#include "store/mailbox_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "store/folder_state_private.h"

void ClaimRecent(const std::string& folder, const std::vector<int32_t>& uids, bool claim,
                 std::unordered_set<int32_t>& recent) {
    const FolderStateHold state = FolderStateOf(folder);
    std::lock_guard<std::mutex> lock(state->recentLock);
    int32_t& mark = state->recentMark;
    int32_t highest = mark;
    // upper_bound finds the first UID above the mark. Example: mark 5 and uids {3,5,6,9} add 6 and
    // 9, and a claim raises the mark to 9.
    for (auto it = std::upper_bound(uids.begin(), uids.end(), mark); it != uids.end(); ++it) {
        recent.insert(*it);
        highest = std::max(highest, *it);
    }
    if (claim) mark = highest;
}

uint32_t CountUnclaimedRecent(const std::string& folder, const std::vector<int32_t>& uids) {
    const FolderStateHold state = FolderStateOf(folder);
    std::lock_guard<std::mutex> lock(state->recentLock);
    const int32_t mark = state->recentMark;
    return static_cast<uint32_t>(uids.end() - std::upper_bound(uids.begin(), uids.end(), mark));
}

uint32_t MailboxUidValidity(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    // Fold the inode into 31 bits (some clients keep the value signed) and never give 0.
    uint64_t ino = static_cast<uint64_t>(st.st_ino);
    uint32_t value = static_cast<uint32_t>((ino ^ (ino >> 31)) & 0x7FFFFFFF);
    return value == 0 ? 1 : value;
}

int32_t MailboxUidNext(int64_t lastNumber, int32_t highestUid) {
    // A last number at or above INT32_MAX is ignored, and the result is capped at INT32_MAX.
    // Example: last 10 and highest UID 12 give 13.
    const int64_t last = lastNumber >= INT32_MAX ? 0 : lastNumber;
    int64_t next = std::max<int64_t>(last + 1, static_cast<int64_t>(highestUid) + 1);
    return static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX));
}
