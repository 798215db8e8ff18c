#include "store/data_startup.h"

#include <string>
#include <vector>

#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"
#include "platform/file_ops.h"
#include "platform/operator_log.h"
#include "store/collected_message.h"
#include "store/data_mail.h"

namespace {

bool Report(bool opened, const std::string& what, const std::string& path, const std::string& cause) {
    if (!opened)
        ReportToOperator("cannot open " + what + " (" + path + ")" + (cause.empty() ? "" : ": " + cause) +
                         "; it stays unusable until the next start");
    return opened;
}

bool OpenTable(CDataBasic& object, const char* what) {
    bool opened = object.Open() && object.IsConnectionOpen();
    return Report(opened, what, object.DatabasePath(), object.LastErrorText());
}

}  // namespace

bool OpenAllDataObjects() {
    const std::string folder = theDataLog.GetProgramFolder();
    bool ok = Report(theDataLog.Open() && theDataLog.IsConnectionOpen(), "the activity log", folder + "/log", "");
    ok = OpenTable(theDataSystem, "the settings") && ok;
    ok = OpenTable(theDataPop3Uidl, "the collected message ids") && ok;
    theDataMail.Open();
    const std::string mailRoot = theDataSystem.GetMailRoot();
    ok = Report(IsDirectory(mailRoot), "the mail store", mailRoot, "no folder") && ok;
    ok = OpenTable(theDataExternalAccount, "the external accounts") && ok;
    ok = OpenTable(theDataLocalAccount, "the local accounts") && ok;

    // Collected messages whose id was recorded before a crash get their missing copies (from
    // their hidden files, which the clean-up below leaves alone).
    std::vector<ExternalAccountInfo> externals;
    theDataExternalAccount.GetAllAccounts(externals);
    for (const ExternalAccountInfo& account : externals)
        FinishCollectedMessages(theDataMail.FolderPath(account.EmailAddress, "inbox"));

    int removed = 0;
    for (const std::string& root : {folder + "/log", mailRoot}) removed += RepairFolderTree(root);
    if (removed > 0)
        ReportToOperator("removed " + std::to_string(removed) + " temporary file(s) that an earlier run left in " +
                         folder);
    return ok;
}
