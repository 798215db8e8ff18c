#pragma once
// The message files of a mail folder as the IMAP server lists them.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "store/folder_index.h"

// One message file of a folder.
struct ImapMessageFile {
    std::string name;     // "12+S+F.eml", as stored
    std::string title;    // the name without ".eml": number and markers
    int32_t number = 0;   // MessageNumberOf (store/data_mail.h): message number and UID
    int64_t size = 0;     // bytes on disk
    time_t modified = 0;  // last-write time
};

// The message files ("*.eml", the extension in any letter case; folders excluded) of a folder,
// in ascending message number, then name. A missing folder lists nothing. Returns the count.
int ListMessageFiles(const std::string& folder, std::vector<ImapMessageFile>& files);
// The same from a listing of the folder that the caller has already taken.
int ListMessageFiles(const IndexedFolder& listing, std::vector<ImapMessageFile>& files);
