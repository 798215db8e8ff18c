#pragma once

// IMAP mailbox names and the folder names behind them.
//
// Clients name mailboxes in modified UTF-7 (printable ASCII, "&" written "&-", every other run
// written "&" + base64 of its UTF-16 code units with "," for "/" + "-"), with "/" separating a
// mailbox from its sub-mailboxes. Folders of an account are named in UTF-8; "/" stays "/" and so
// reaches a sub-folder.

#include <string>

// Mailbox name as a client sends it -> folder name (UTF-8). A lone "&" without a closing "-"
// stays "&"; broken base64 and unpaired surrogates become "?".
std::string MailboxNameToFolderName(const std::string& mailboxName);

// Folder name (UTF-8) -> mailbox name as it is listed. Bytes that are not UTF-8 are sent as "?".
std::string FolderNameToMailboxName(const std::string& folderName);

// 1 when a folder name (or a LIST reference) may be turned into a path below the account folder:
// it holds no NUL, control character or backslash, and none of its "/"-separated components
// consists of dots only. 0 otherwise.
int IsUsableFolderName(const std::string& folderName);

// The Draft rule: 1 when a message reads as \Draft, that is when its title (file name without
// ".eml") carries "+d" or the name of its mailbox folder inside the account ("Drafts",
// "Work/Draft") holds "Draft" (letter case counts) or "草稿". The account's address and the
// program folder play no part.
int IsDraftMessage(const std::string& mailboxFolderName, const std::string& title);

// 1 when a folder name matches a LIST pattern in folder form: "*" matches any run of characters,
// "%" any run without "/", every other character itself without regard to ASCII letter case.
int MatchMailboxPattern(const std::string& folderName, const std::string& pattern);
