/*
 * Fills the console's list views. LoadView takes its columns from ViewColumns and turns each
 * account or log record into a row of strings in that column order. A stored port or login name
 * the account cannot be used with is shown inside a resource message built by Marked, not as plain
 * text.
 */
#include "console/views.h"

#include <cstdio>

#include "console/console_ids.h"
#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "platform/port_text.h"
#include "platform/resource_strings.h"

bool IsListView(int viewId) { return viewId == kViewExternal || viewId == kViewLocal || viewId == kViewLog; }

// These words are fixed English, not loaded from resources like the other texts.
const char* YesNo(int value) { return value ? "Yes" : "No"; }

namespace {

// The cell of a stored value the account cannot be used with: the value and why.
std::string Marked(int id, const std::string& value) {
    const std::string format = LoadResourceString(id);
    std::string shown;
    // Each embedded NUL byte becomes the two characters \0, so %s does not stop at the first one
    // and the whole value shows. The result is cut at 1023 characters.
    for (char c : value) shown += c == '\0' ? "\\0" : std::string(1, c);
    char text[1024];
    std::snprintf(text, sizeof text, format.c_str(), shown.c_str());
    return text;
}

std::string PortCell(const ExternalAccountInfo& a, bool pop3) {
    const std::string text = StoredPortText(a, pop3);
    // The text comes from StoredPortText. It is wrapped in the not-a-port message only when
    // IsTcpPort rejects the stored number.
    return IsTcpPort(pop3 ? a.Pop3Port : a.SmtpPort) ? text : Marked(kStrStoredNotAPort, text);
}

std::string UserCell(const ExternalAccountInfo& a) {
    // Any NUL byte in the login name marks the whole cell.
    return a.LoginUsername.find('\0') == std::string::npos ? a.LoginUsername
                                                           : Marked(kStrStoredNulByte, a.LoginUsername);
}

}  // namespace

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
    // An unknown view answers false and leaves the table as it was. Otherwise the rows are
    // cleared, so reloading does not add to old ones.
    if (!IsListView(viewId)) return false;
    table.columns = ViewColumns(viewId);
    table.rows.clear();
    if (viewId == kViewExternal) {
        std::vector<ExternalAccountInfo> list;
        theDataExternalAccount.GetAllAccounts(list);
        for (const ExternalAccountInfo& a : list)  // the login password is never shown
            table.rows.push_back({a.EmailAddress, YesNo(a.Enabled), UserCell(a), a.Pop3ServerAddress, PortCell(a, true),
                                  YesNo(a.Pop3Ssl), a.SmtpServerAddress, PortCell(a, false), YesNo(a.SmtpSsl),
                                  YesNo(a.SmtpAuth)});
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
