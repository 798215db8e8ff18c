#pragma once
// The mail store behaves as on a file system that ignores letter case: every folder component of
// a mail path is matched against the entries that exist without regard to ASCII case, and a
// missing one is created (when asked) with the spelling given. Message file names are matched
// exactly, because the flag markers in them are case-sensitive.

#include <string>
#include <string_view>
#include <vector>

// The one spelling of a folder's path: without a trailing "/" (the root "/" stays). Whatever the
// process keeps per folder is found by it, so "Inbox/" and "Inbox" name the same folder.
// Every function of the mail store takes a folder in either spelling.
std::string NormalFolderPath(const std::string& path);

// The path of the file `name` in `folder` (either spelling): one "/" between them. The empty text
// when `folder` is empty, so that an unresolved folder names no file.
std::string MailFilePath(const std::string& folder, std::string_view name);

// True when `name` may be used as one folder component taken from outside input (an address, a
// mailbox name): not empty, not "." or "..", and without "/", "\", NUL or control characters.
bool IsSafeFolderComponent(const std::string& name);

// Splits a relative folder text such as "archive\inbox" or "Archive/Inbox" into its components
// (both separators count; empty components are dropped).
std::vector<std::string> SplitFolderText(const std::string& text);

// The path of the folder `components` below `root`, each component resolved against the existing
// entries without regard to ASCII case (an exact match wins over other spellings). With `create`,
// missing folders (root included) are made with the spelling given; without it, missing
// components keep the spelling given, so the path names nothing yet. The empty text when a
// component is unsafe (IsSafeFolderComponent) or a folder could not be made.
std::string ResolveMailFolder(const std::string& root, const std::vector<std::string>& components, bool create = false);

// ResolveMailFolder of `components`, then "/" and `fileName` unchanged (no case folding). The
// empty text when the folder path is empty or `fileName` is not a safe component.
std::string ResolveMailFile(const std::string& root, const std::vector<std::string>& components,
                            const std::string& fileName, bool createFolders = false);
