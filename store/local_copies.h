#pragma once
// The copies a delivery makes of a message file, and how one copy is staged: a copy waits under a
// hidden name in its final folder (written, nothing visible to POP3 or IMAP, no number yet) until
// the caller places it, when it takes its number.

#include <string>
#include <vector>

// One copy that a delivery makes for an account: the folder it goes to and the markers it is
// filed with.
struct LocalCopy {
    const char* folder;
    const char* markers;
};

// The copies of a delivery to one account, in the order they are placed: the inbox copy,
// unmarked, then the archive copy, seen.
const std::vector<LocalCopy>& LocalDeliveryCopies();

// A hidden name in `folder` that no other file of the process
// takes: a dot in front and ".tmp-<kind>" behind, so that folder listings pass over it and
// start-up removes it.
std::string HiddenPathIn(const std::string& folder, const char* kind = "staged");

// Makes a copy of `source` (a hard link where the folders share its file system) under a hidden
// name in `folder`; the name, or the empty text when it cannot be made. The hidden name is not
// made durable: the copy counts only once it is placed.
std::string StageHiddenCopy(const std::string& source, const std::string& folder);
