#pragma once
// The copies a delivery makes of a message file, and how one copy is staged: a copy waits under a
// hidden name in its final folder (numbered, written, nothing visible to POP3 or IMAP) until the
// caller gives it its final name.

#include <cstdint>
#include <string>
#include <vector>

// One copy that a delivery makes for an account: the folder it goes to and the markers it is
// filed with.
struct LocalCopy {
    const char* folder;
    const char* markers;
};

// The copies of a delivery to one account, in the order they are numbered: the inbox copy,
// unmarked, then the archive copy, seen.
const std::vector<LocalCopy>& LocalDeliveryCopies();

// The name in "sents" of the sent copy of the outbox message numbered `number`: the same number,
// seen.
std::string SentCopyName(int32_t number);

// The hidden name beside `path` under which a file waits before it takes that name: a dot in
// front and ".tmp-<kind>" behind, so that folder listings pass over it and start-up removes it.
std::string HiddenPathOf(const std::string& path, const char* kind = "staged");

// Makes a copy of `source` (a hard link where the folders share its file system) under the hidden
// name of `path`, replacing one left by an earlier run; false when it cannot be made. The hidden
// name is not made durable: the copy counts only once it has its final name.
bool StageHiddenCopy(const std::string& source, const std::string& path);
