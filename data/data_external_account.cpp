/*
 * Keeps external accounts in table ExternalAccount of db.mdb. The file-local ReadRow and WriteRow
 * map one row to an ExternalAccountInfo. Adds, updates, deletes, listing and AccountExists run
 * under the object's lock through CLockedRecordset, while GetAccount uses a read connection with a
 * bound parameter. The account folders are made only after the guard's scope has closed, so file
 * work never holds the table's lock. Port columns are read leniently, so a bad stored value
 * survives for display and fault reports.
 */
#include "data/data_external_account.h"

#include "data/account_rows.h"
#include "data/data_system.h"
#include "platform/mail_path.h"
#include "platform/port_text.h"

namespace {

// One statement ending in CRLF; OpenOrCreate runs it only when the table is missing. The tabs are
// plain whitespace between column definitions.
const char* const kExternalAccountScript =
    "Create Table ExternalAccount(\t\t\t\t\t\t EmailAddress Varchar(255), \t\t\t\t\t\t Enabled long,\t\t\t\t\t\t "
    "LoginUsername Varchar(255), \t\t\t\t\t\t LoginPassword Varchar(255), \t\t\t\t\t\t Pop3ServerAddress "
    "varchar(255), \t\t\t\t\t\t Pop3Port long,\t\t\t\t\t\t Pop3Ssl long, \t\t\t\t\t\t SmtpServerAddress  "
    "varchar(255),\t\t\t\t\t\t SmtpPort long,\t\t\t\t\t\t SmtpSsl long, \t\t\t\t\t\t SmtpAuth long, \t\t\t\t\t\t "
    "Primary Key(EmailAddress))\r\n";

// A port column, read as the Config ports are (IsPortText): a value that is no port gives 0
// and is kept as stored.
void ReadPort(CADO::CADORecordset* rs, const char* column, int32_t& port, std::string& stored) {
    std::string text;
    rs->GetFieldText(column, text);
    // A stored "110" gives port 110 and an empty stored text; a stored "abc" gives port 0 and
    // keeps "abc".
    port = IsPortText(text) ? ParseDecimal(text) : 0;
    stored = port ? std::string() : text;
}

void ReadRow(CADO::CADORecordset* rs, ExternalAccountInfo& a) {
    rs->GetFieldText("EmailAddress", a.EmailAddress);
    rs->GetFieldLong("Enabled", a.Enabled);
    rs->GetFieldText("LoginUsername", a.LoginUsername);
    rs->GetFieldText("LoginPassword", a.LoginPassword);
    rs->GetFieldText("Pop3ServerAddress", a.Pop3ServerAddress);
    ReadPort(rs, "Pop3Port", a.Pop3Port, a.Pop3PortStored);
    rs->GetFieldLong("Pop3Ssl", a.Pop3Ssl);
    rs->GetFieldText("SmtpServerAddress", a.SmtpServerAddress);
    ReadPort(rs, "SmtpPort", a.SmtpPort, a.SmtpPortStored);
    rs->GetFieldLong("SmtpSsl", a.SmtpSsl);
    rs->GetFieldLong("SmtpAuth", a.SmtpAuth);
}

bool WriteRow(CADO::CADORecordset* rs, const ExternalAccountInfo& a) {
    // The && chain stops at the first setter that fails, and the caller then skips Update.
    return rs->SetFieldText("EmailAddress", a.EmailAddress) && rs->SetFieldLong("Enabled", a.Enabled) &&
           rs->SetFieldText("LoginUsername", a.LoginUsername) && rs->SetFieldText("LoginPassword", a.LoginPassword) &&
           rs->SetFieldText("Pop3ServerAddress", a.Pop3ServerAddress) && rs->SetFieldLong("Pop3Port", a.Pop3Port) &&
           rs->SetFieldLong("Pop3Ssl", a.Pop3Ssl) && rs->SetFieldText("SmtpServerAddress", a.SmtpServerAddress) &&
           rs->SetFieldLong("SmtpPort", a.SmtpPort) && rs->SetFieldLong("SmtpSsl", a.SmtpSsl) &&
           rs->SetFieldLong("SmtpAuth", a.SmtpAuth);
}

}  // namespace

std::string StoredPortText(const ExternalAccountInfo& account, bool pop3) {
    const int32_t port = pop3 ? account.Pop3Port : account.SmtpPort;
    const std::string& stored = pop3 ? account.Pop3PortStored : account.SmtpPortStored;
    // Port 0 means the column held no port, so the kept text is shown instead: Pop3Port 0 with
    // "abc" gives "abc", and Pop3Port 995 gives "995".
    return port == 0 ? stored : std::to_string(port);
}

std::string ExternalAccountFault(const ExternalAccountInfo& account, bool pop3) {
    // The port is checked first for either direction.
    if (!IsTcpPort(pop3 ? account.Pop3Port : account.SmtpPort))
        return std::string(pop3 ? "Pop3Port" : "SmtpPort") + " holds \"" + StoredPortText(account, pop3) +
               "\", which is not a port from 1 to 65535";
    // For SMTP, the NUL check applies only when SmtpAuth is 1. With SmtpAuth 0 the user name is
    // not checked, so a name containing NUL gives no fault.
    if ((pop3 || account.SmtpAuth == 1) && account.LoginUsername.find('\0') != std::string::npos)
        return "LoginUsername holds a NUL byte";
    return "";
}

bool CDataExternalAccount::Open() { return OpenOrCreate(DatabasePath(), "ExternalAccount", kExternalAccountScript); }

bool CDataExternalAccount::AddAccount(const ExternalAccountInfo& account) {
    // The address becomes a folder name, so it must be a safe path component before anything is
    // written.
    if (!IsSafeFolderComponent(account.EmailAddress)) {
        return false;
    }
    bool ok;
    {
        CLockedRecordset guard(*this);
        CADO::CADORecordset* rs = guard.Recordset();
        // The whole table is opened only to get a recordset that AddNew can append to; a failure
        // here returns before any folder is made.
        if (!rs || !rs->Open("select * from ExternalAccount", 0)) {
            return false;
        }
        ok = rs->AddNew() && WriteRow(rs, account) && rs->Update();
        rs->Close();
    }
    MakeAccountFolders(account.EmailAddress);  // outside the table's lock
    return ok;
}

int32_t CDataExternalAccount::GetAllAccounts(std::vector<ExternalAccountInfo>& list) {
    int32_t count;
    {
        CLockedRecordset guard(*this);
        // Folders are made for the listed rows after the lock is released.
        count =
            ReadAccountRows(guard.Recordset(), "select * from ExternalAccount order by emailaddress", list, ReadRow);
    }
    MakeFoldersOfAccounts(list);
    return count;
}

bool CDataExternalAccount::DeleteAccount(const std::string& address) {
    CLockedRecordset guard(*this);
    // SqlQuoted doubles any quote in the address, so the address cannot end the literal.
    return m_ado.Execute("delete * from ExternalAccount where emailaddress=" + SqlQuoted(address));
}

bool CDataExternalAccount::UpdateAccount(const std::string& address, const ExternalAccountInfo& account) {
    if (!IsSafeFolderComponent(account.EmailAddress)) {
        return false;
    }
    CLockedRecordset guard(*this);
    CADO::CADORecordset* rs = guard.Recordset();
    // `address` picks the row and `account` replaces all its columns, EmailAddress included, so an
    // update can rename the account. No matching row gives false.
    if (!rs || !rs->Open("select * from ExternalAccount where emailaddress=" + SqlQuoted(address), 0)) {
        return false;
    }
    if (rs->IsEOF()) {
        rs->Close();
        return false;
    }
    rs->Edit();
    bool ok = WriteRow(rs, account) && rs->Update();
    rs->Close();
    return ok;
}

bool CDataExternalAccount::GetAccount(const std::string& address, ExternalAccountInfo& account) {
    CReadRecordset guard(*this);
    // Runs on a read connection without the object's lock, with the address bound as a parameter.
    return ReadAccountRow(guard.Recordset(), "select * from ExternalAccount where emailaddress=?", {address}, account,
                          ReadRow);
}

bool CDataExternalAccount::AccountExists(const std::string& address) {
    // Angle brackets are stripped first, so "<a@b>" finds the row for "a@b", and "<>" finds
    // nothing.
    std::string bare = StripAngleBrackets(address);
    if (bare.empty()) {
        return false;
    }
    CLockedRecordset guard(*this);
    CADO::CADORecordset* rs = guard.Recordset();
    if (!rs || !rs->Open("select * from ExternalAccount where emailaddress=" + SqlQuoted(bare), 0)) {
        return false;
    }
    bool found = !rs->IsEOF();
    rs->Close();
    return found;
}
