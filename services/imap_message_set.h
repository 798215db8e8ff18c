#pragma once
// Message sets. A message is a "*.eml" file of the current folder and its number, the leading
// number of the file name, is both its sequence number and its UID.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "services/service_imap.h"

// The message files of a folder that the set can select: for a set of one number only the files
// of that number (a FETCH of one message looks at one file), else every message file.
void ListSetFiles(const std::string& folder, std::string_view set, std::vector<ImapMessageFile>& files);

// Appends the numbers of the set's messages among the files to the list, piece by piece in the
// order of the files; a number may appear twice. "*" reads as 0 and an upper bound of 0 means
// none, so "*", "1:*" and "0" all select every message; "9:5" selects nothing.
void ResolveMessageSetIn(std::string_view set, const std::vector<ImapMessageFile>& files,
                         std::vector<int32_t>& list);

// The numbers of the list, for look-ups (each message file is handled once, however often its
// number appears in the list).
std::unordered_set<int32_t> MessageNumberSet(const std::vector<int32_t>& list);

// Lists the folder's files that the set can select (ListSetFiles) and returns the numbers of the
// set's messages among them: what FETCH, STORE and COPY walk.
std::unordered_set<int32_t> SelectSetFiles(const std::string& folder, std::string_view set,
                                           std::vector<ImapMessageFile>& files);
