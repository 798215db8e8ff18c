#pragma once
// The folders of an account below its folder in the mail root. Names are matched without regard
// to ASCII case (platform/mail_path.h); the standard folders are made with each component's first
// letter upper case ("Archive/Inbox").

#include <string>

inline constexpr const char* kFolderInbox = "inbox";
inline constexpr const char* kFolderOutbox = "outbox";
inline constexpr const char* kFolderSents = "sents";
inline constexpr const char* kFolderArchive = "archive";
inline constexpr const char* kFolderArchiveInbox = "archive/inbox";
inline constexpr const char* kFolderArchiveSents = "archive/sents";

// The folders every account has; the empty name is the account folder itself.
inline constexpr const char* kStandardFolders[] = {
    "", kFolderInbox, kFolderOutbox, kFolderSents, kFolderArchive, kFolderArchiveInbox, kFolderArchiveSents};

// The spelling a standard folder is made with: each component's first letter upper case.
inline std::string StandardFolderSpelling(std::string folder) {
    for (size_t i = 0; i < folder.size(); ++i) {
        if ((i == 0 || folder[i - 1] == '/') && folder[i] >= 'a' && folder[i] <= 'z') folder[i] = folder[i] - 'a' + 'A';
    }
    return folder;
}
