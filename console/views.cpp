#include "console/views.h"

#include "console/console_ids.h"
#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"

bool IsListView(int viewId) { return viewId == kViewExternal || viewId == kViewLocal || viewId == kViewLog; }

const char* YesNo(int value) { return value ? "Yes" : "No"; }

std::vector<ViewColumn> ViewColumns(int viewId) {
    switch (viewId) {
    case kViewExternal:
        return {{159, 100}, {160, 100}, {171, 120}, {162, 120}, {163, 120},
                {164, 80},  {165, 100}, {166, 90},  {167, 120}, {125, 120}};
    case kViewLocal: return {{159, 100}, {160, 100}, {168, 120}, {169, 200}};
    case kViewLog: return {{176, 100}, {177, 100}, {180, 100}, {179, 200}};
    default: return {};
    }
}

bool LoadView(int viewId, ViewTable& table) {
    if (!IsListView(viewId)) return false;
    table.columns = ViewColumns(viewId);
    table.rows.clear();
    if (viewId == kViewExternal) {
        std::vector<ExternalAccountInfo> list;
        theDataExternalAccount.GetAllAccounts(list);
        for (const ExternalAccountInfo& a : list)  // the login password is never shown
            table.rows.push_back({a.EmailAddress, YesNo(a.Enabled), a.LoginUsername, a.Pop3ServerAddress,
                                  std::to_string(a.Pop3Port), YesNo(a.Pop3Ssl), a.SmtpServerAddress,
                                  std::to_string(a.SmtpPort), YesNo(a.SmtpSsl), YesNo(a.SmtpAuth)});
    } else if (viewId == kViewLocal) {
        std::vector<LocalAccountInfo> list;
        theDataLocalAccount.GetAllAccounts(list);
        for (const LocalAccountInfo& a : list)
            table.rows.push_back({a.EmailAddress, YesNo(a.Enabled), a.UserName, a.ExternalEmailAddress});
    } else {
        std::vector<LogEntry> list;
        theDataLog.ReadTodayLog(list);
        for (const LogEntry& e : list) table.rows.push_back({e.logtime, e.logsource, e.logcmd, e.logdest});
    }
    return true;
}
