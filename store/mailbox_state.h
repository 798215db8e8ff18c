#pragma once
// What IMAP tells of a mailbox folder as a whole: which of its messages are \Recent to a session,
// its UIDVALIDITY and its UIDNEXT.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// \Recent bookkeeping shared by every session of the process: per mailbox folder, the highest
// UID that some session has already been told about. Claim makes the messages above it recent
// to the caller and raises the mark; read-only callers only look. The UIDs given ascend.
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
