#include "store/message_rename.h"

#include <mutex>

#include "platform/file_ops.h"
#include "platform/mail_path.h"
#include "store/folder_index.h"
#include "store/message_file.h"

bool RenameToMarkers(const std::string& folder, std::string& fileName, std::string_view markers) {
    std::string renamed = NameWithMarkers(fileName, markers);
    CFolderSyncs syncs;
    {
        const FolderNamesLock names = LockFolderNames(folder);
        if (!MoveNoReplace(MailFilePath(folder, fileName), MailFilePath(folder, renamed), syncs)) return false;
    }
    syncs.Flush();
    fileName = std::move(renamed);
    return true;
}
