#include "store/data_startup.h"

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"
#include "platform/file_ops.h"
#include "platform/operator_log.h"
#include "platform/service_limits.h"
#include "store/collected_message.h"
#include "store/data_mail.h"

namespace {

constexpr int kLockProbeMs = 250;          // each look at the lock waits this long for it
constexpr int kLockPauseMs = 250;          // and the next look comes this much later
constexpr int kLockReportEveryMs = 10000;  // while it lasts, one line this often

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The stop signals are blocked at start-up and read later; one that came meanwhile is pending.
bool StopSignalPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}

bool Report(bool opened, const std::string& what, const std::string& path, const std::string& cause) {
    if (!opened)
        ReportToOperator("cannot open " + what + " (" + path + ")" + (cause.empty() ? "" : ": " + cause) +
                         "; it stays unusable until the next start");
    return opened;
}

// The wait for another process's lock on the database file. Its clock starts when the lock is
// first seen and the view shows the wait, so that neither the opening before nor the building
// of the wait window counts against the limit.
class LockWait {
public:
    LockWait(std::string path, LockWaitView* view) : m_path(std::move(path)), m_view(view) {}

    // Says on standard error that the file is locked: the first time, then every 10 s. The first
    // call starts the wait.
    void Note() {
        if (!m_reported) {
            if (m_view) m_view->Waiting(m_path);
            m_start = Clock::now();
        }
        long long waited = MsSince(m_start);
        if (m_reported && waited - m_lastReport < kLockReportEveryMs) return;
        ReportToOperator(m_reported ? m_path + " is still locked by another process after " +
                                          std::to_string(waited / 1000) + " s; start-up waits on"
                                    : m_path + " is locked by another process; start-up waits for it (at most " +
                                          std::to_string((DatabaseLockLimitMs() + 999) / 1000) + " s)");
        m_reported = true;
        m_lastReport = waited;
    }
    // The limit has passed since the wait began (Note), or a stop signal (SIGTERM, SIGINT)
    // waits: the start-up gives up.
    bool Expired() {
        if (StopSignalPending()) m_stopped = true;
        return m_stopped || (m_reported && MsSince(m_start) >= DatabaseLockLimitMs());
    }
    // Waits while the file is locked; false when it still was when the wait had to end.
    bool UntilReadable() {
        while (DatabaseLocked(m_path, kLockProbeMs)) {
            Note();
            if (Expired()) return false;
            Pause();
        }
        return true;
    }
    void Pause() {
        if (m_view) m_view->Pause(kLockPauseMs);
        else std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
    }
    // Reports that the start-up gives up.
    DataOpening GiveUp() const {
        End();
        ReportToOperator(
            m_path +
            (m_stopped ? " was still locked by another process when a stop signal came"
                       : " stayed locked by another process for " + std::to_string(MsSince(m_start) / 1000) + " s") +
            "; Quillmere does not start (end the other program and start it again)");
        return m_stopped ? DataOpening::Stopped : DataOpening::Locked;
    }
    // The file is free after a wait: says so.
    void Freed() const {
        if (!m_reported) return;
        End();
        ReportToOperator(m_path + " is no longer locked; start-up goes on");
    }

private:
    std::string m_path;
    Clock::time_point m_start;
    bool m_reported = false;
    bool m_stopped = false;
    long long m_lastReport = 0;
    LockWaitView* m_view;

    void End() const {
        if (m_reported && m_view) m_view->Ended();
    }
};

// Opens one table object, trying again while another process's lock is in the way.
DataOpening OpenTable(CDataBasic& object, const char* what, LockWait& wait) {
    for (;;) {
        if (!wait.UntilReadable()) return DataOpening::Locked;
        bool opened = object.Open() && object.IsConnectionOpen();
        if (!opened && object.LastFailureWasLock()) {
            // Locked after the look, or for writing only (a table to create).
            wait.Note();
            if (wait.Expired()) return DataOpening::Locked;
            wait.Pause();
            continue;
        }
        Report(opened, what, object.DatabasePath(), object.LastErrorText());
        return opened ? DataOpening::Opened : DataOpening::Failed;
    }
}

}  // namespace

DataOpening OpenAllDataObjects(LockWaitView* view) {
    const std::string folder = theDataLog.GetProgramFolder();
    bool ok = Report(theDataLog.Open() && theDataLog.IsConnectionOpen(), "the activity log", folder + "/log", "");
    LockWait wait(theDataSystem.DatabasePath(), view);
    std::pair<CDataBasic*, const char*> before[] = {{&theDataSystem, "the settings"},
                                                    {&theDataPop3Uidl, "the collected message ids"}};
    std::pair<CDataBasic*, const char*> after[] = {{&theDataExternalAccount, "the external accounts"},
                                                   {&theDataLocalAccount, "the local accounts"}};
    for (auto& table : before) {
        DataOpening opened = OpenTable(*table.first, table.second, wait);
        if (opened == DataOpening::Locked) return wait.GiveUp();
        ok = opened == DataOpening::Opened && ok;
    }
    theDataMail.Open();
    const std::string mailRoot = theDataSystem.GetMailRoot();
    ok = Report(IsDirectory(mailRoot), "the mail store", mailRoot, "no folder") && ok;
    for (auto& table : after) {
        DataOpening opened = OpenTable(*table.first, table.second, wait);
        if (opened == DataOpening::Locked) return wait.GiveUp();
        ok = opened == DataOpening::Opened && ok;
    }
    wait.Freed();

    // Collected messages whose id was recorded before a crash get their missing copies (from
    // their hidden files, which the clean-up below leaves alone).
    std::vector<ExternalAccountInfo> externals;
    theDataExternalAccount.GetAllAccounts(externals);
    for (const ExternalAccountInfo& account : externals)
        FinishCollectedMessages(theDataMail.FolderPath(account.EmailAddress, kFolderInbox));

    int removed = 0;
    for (const std::string& root : {folder + "/log", mailRoot}) removed += RepairFolderTree(root);
    if (removed > 0)
        ReportToOperator("removed " + std::to_string(removed) + " temporary file(s) that an earlier run left in " +
                         folder);
    return ok ? DataOpening::Opened : DataOpening::Failed;
}
