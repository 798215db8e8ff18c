#pragma once
// Changes to the mail folders of an account, made on resolved folder paths. The standard folders
// (platform/mail_folders.h) are the caller's to protect.

#include <string>

// Makes the folder `path`, one new folder below an existing one; false when the parent is missing
// or `path` exists already.
bool CreateMailFolder(const std::string& path);
// Removes the folder `path` when it is empty; a folder with messages or sub-folders stays (false).
bool DeleteMailFolder(const std::string& path);
// Moves the folder `from` with everything in it to `to`, below an existing parent, never over an
// existing entry.
bool RenameMailFolder(const std::string& from, const std::string& to);
