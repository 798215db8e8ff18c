#include "store/local_copies.h"

#include <unistd.h>

#include <atomic>

#include "platform/file_ops.h"
#include "platform/mail_path.h"
#include "platform/mail_folders.h"
#include "store/data_mail.h"

const std::vector<LocalCopy>& LocalDeliveryCopies() {
    static const std::vector<LocalCopy> copies{{kFolderInbox, ""}, {kFolderArchiveInbox, MarkerSeen}};
    return copies;
}

std::string HiddenPathIn(const std::string& folder, const char* kind) {
    static std::atomic<uint64_t> made{0};
    return MailFilePath(folder, "." + std::to_string(getpid()) + "-" + std::to_string(++made) + ".eml.tmp-" + kind);
}

std::string StageHiddenCopy(const std::string& source, const std::string& folder) {
    const std::string hidden = HiddenPathIn(folder);
    DeleteFileAt(hidden);  // left by an earlier run of the same process id
    CFolderSyncs notYet;   // a hidden name need not be durable: only the placed one counts
    if (!LinkOrCopyFile(source, hidden, notYet)) return std::string();
    DeliveryStep("staged");
    return hidden;
}
