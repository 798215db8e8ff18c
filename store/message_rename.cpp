/*
 * Renames message files to other flag markers and makes the renames durable: each Rename moves its
 * file at once and notes it, and Sync then runs the folder's fsync a single time for every rename
 * since the previous Sync.
 */
#include "store/message_rename.h"

#include "platform/mail_path.h"
#include "platform/operator_log.h"
#include "store/data_mail.h"
#include "store/folder_index.h"
#include "store/message_file.h"

bool CMarkerRenames::Rename(std::string& fileName, std::string_view markers) {
    std::string renamed = NameWithMarkers(fileName, markers);
    {
        const FolderNamesLock names = LockFolderNames(m_folder);
        if (!MoveNoReplace(MailFilePath(m_folder, fileName), MailFilePath(m_folder, renamed), m_syncs)) return false;
    }
    m_renamed = true;
    fileName = std::move(renamed);
    return true;
}

bool CMarkerRenames::Sync() {
    // With no rename since the last Sync there is nothing to make durable, so it succeeds without
    // an fsync.
    if (!m_renamed) return true;
    m_renamed = false;
    DeliveryStep("flags renamed");
    if (!m_syncs.Flush()) {
        ReportToOperator("the message folder " + m_folder +
                         " cannot be written to disk (fsync failed): flag changes may be lost after a crash");
        return false;
    }
    DeliveryStep("folders synced");
    return true;
}
