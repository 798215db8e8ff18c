#include "store/local_copies.h"

#include "platform/file_ops.h"
#include "platform/mail_folders.h"
#include "store/data_mail.h"

const std::vector<LocalCopy>& LocalDeliveryCopies() {
    static const std::vector<LocalCopy> copies{{kFolderInbox, ""}, {kFolderArchiveInbox, MarkerSeen}};
    return copies;
}

std::string SentCopyName(int32_t number) { return MessageFileName(number, MarkerSeen); }

std::string HiddenPathOf(const std::string& path, const char* kind) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + "." + path.substr(start) + ".tmp-" + kind;
}

bool StageHiddenCopy(const std::string& source, const std::string& path) {
    const std::string hidden = HiddenPathOf(path);
    DeleteFileAt(hidden);  // left by an earlier run that ended between the two steps
    CFolderSyncs notYet;   // a hidden name need not be durable: only the final one counts
    if (!LinkOrCopyFile(source, hidden, notYet)) return false;
    DeliveryStep("staged");
    return true;
}
