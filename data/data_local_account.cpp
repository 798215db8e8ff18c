/*
 * Keeps local accounts in table LocalAccount of db.mdb, storing only crypt(3) hashes of passwords.
 * ReadRow and WriteRow map one row, with WriteRow taking the hash separately from the account's
 * LoginPassword. Writes and listing run under the object's lock through CLockedRecordset.
 * GetAccount, GetAccountState and CheckLogin use read connections with bound parameters.
 * CheckLogin verifies outside any guard and always does the hashing work, whether or not an
 * enabled account matched.
 */
#include "data/data_local_account.h"

#include "data/account_rows.h"
#include "data/data_system.h"
#include "platform/mail_path.h"

namespace {

const char* const kLocalAccountScript =
    "Create Table LocalAccount(\t\t\t\t\t\t EmailAddress Varchar(255), \t\t\t\t\t\t LoginPassword Varchar(255), "
    "\t\t\t\t\t\t Enabled long,\t\t\t\t\t\t UserName  varchar(255),\t\t\t\t\t\t ExternalEmailAddress "
    "varchar(255),\t\t\t\t\t\t Primary Key(EmailAddress))\r\n";

void ReadRow(CADO::CADORecordset* rs, LocalAccountInfo& account) {
    rs->GetFieldText("emailaddress", account.EmailAddress);
    rs->GetFieldText("loginpassword", account.LoginPassword);
    rs->GetFieldText("username", account.UserName);
    rs->GetFieldLong("enabled", account.Enabled);
    rs->GetFieldText("ExternalEmailAddress", account.ExternalEmailAddress);
}

// The hash is passed apart from the account, so the account's LoginPassword text itself is never
// written.
bool WriteRow(CADO::CADORecordset* rs, const LocalAccountInfo& account, const std::string& passwordHash) {
    return rs->SetFieldText("EmailAddress", account.EmailAddress) && rs->SetFieldText("LoginPassword", passwordHash) &&
           rs->SetFieldText("UserName", account.UserName) && rs->SetFieldLong("Enabled", account.Enabled) &&
           rs->SetFieldText("ExternalEmailAddress", account.ExternalEmailAddress);
}

}  // namespace

bool CDataLocalAccount::Open() { return OpenOrCreate(DatabasePath(), "LocalAccount", kLocalAccountScript); }

bool CDataLocalAccount::AddAccount(const LocalAccountInfo& account) {
    if (!IsSafeFolderComponent(account.EmailAddress)) {
        return false;
    }
    std::string hash = HashPassword(account.LoginPassword);
    // An empty password gives an empty hash and is stored as such. CheckLogin later refuses it,
    // since it treats an empty stored hash like a missing account.
    if (hash.empty() && !account.LoginPassword.empty()) {
        return false;  // never store a password in the clear
    }
    bool ok;
    {
        CLockedRecordset guard(*this);
        CADO::CADORecordset* rs = guard.Recordset();
        if (!rs || !rs->Open("select * from LocalAccount", 0)) {
            return false;
        }
        ok = rs->AddNew() && WriteRow(rs, account, hash) && rs->Update();
        rs->Close();
    }
    // Runs whenever the recordset opened, after the guard's scope ends.
    MakeAccountFolders(account.EmailAddress);  // outside the table's lock
    return ok;
}

int32_t CDataLocalAccount::GetEnabledByExternalAddress(const std::string& externalAddress,
                                                       std::vector<LocalAccountInfo>& list) {
    CLockedRecordset guard(*this);
    // Only rows with enabled exactly 1 match. The external address is quoted into the statement
    // rather than bound.
    return ReadAccountRows(
        guard.Recordset(),
        "select * from localaccount where enabled=1 and externalemailaddress=" + SqlQuoted(externalAddress), list,
        ReadRow);
}

int32_t CDataLocalAccount::GetAllAccounts(std::vector<LocalAccountInfo>& list) {
    int32_t count;
    {
        CLockedRecordset guard(*this);
        count = ReadAccountRows(guard.Recordset(), "select * from localaccount order by emailaddress", list, ReadRow);
    }
    MakeFoldersOfAccounts(list);
    return count;
}

bool CDataLocalAccount::DeleteAccount(const std::string& address) {
    CLockedRecordset guard(*this);
    return m_ado.Execute("delete * from localaccount where emailaddress=" + SqlQuoted(address));
}

bool CDataLocalAccount::UpdateAccount(const std::string& address, const LocalAccountInfo& account) {
    if (!IsSafeFolderComponent(account.EmailAddress)) {
        return false;
    }
    CLockedRecordset guard(*this);
    CADO::CADORecordset* rs = guard.Recordset();
    if (!rs || !rs->Open("select * from localaccount where emailaddress=" + SqlQuoted(address), 0)) {
        return false;
    }
    if (rs->IsEOF()) {
        rs->Close();
        return false;
    }
    std::string stored;
    // The stored hash is read before Edit, for comparison with the given text.
    rs->GetFieldText("loginpassword", stored);
    // The caller passes back the hash it read to keep the password; any other text is a new one.
    std::string hash = account.LoginPassword == stored ? stored : HashPassword(account.LoginPassword);
    if (hash.empty() && !account.LoginPassword.empty()) {
        rs->Close();
        return false;
    }
    rs->Edit();
    bool ok = WriteRow(rs, account, hash) && rs->Update();
    rs->Close();
    return ok;
}

bool CDataLocalAccount::GetAccount(const std::string& address, LocalAccountInfo& account) {
    CReadRecordset guard(*this);
    return ReadAccountRow(guard.Recordset(), "select * from localaccount where emailaddress=?", {address}, account,
                          ReadRow);
}

AccountState CDataLocalAccount::GetAccountState(const std::string& address) {
    std::string bare = StripAngleBrackets(address);
    if (bare.empty()) {
        // An empty address, or one that is only brackets such as "<>", is told apart from an
        // address with no account.
        return AccountStateNoAddress;
    }
    CReadRecordset guard(*this);
    CADO::CADORecordset* rs = guard.Recordset();
    if (!rs || !rs->Open("select * from localaccount where emailaddress=?", {bare})) {
        // A failed query and a missing row both give Unknown.
        return AccountStateUnknown;
    }
    if (rs->IsEOF()) {
        rs->Close();
        return AccountStateUnknown;
    }
    int32_t enabled = 0;
    rs->GetFieldLong("enabled", enabled);
    rs->Close();
    // Any nonzero enabled value, such as 2, counts as enabled.
    return enabled != 0 ? AccountStateEnabled : AccountStateDisabled;
}

bool CDataLocalAccount::CheckLogin(const std::string& address, const std::string& password) {
    std::string hash;
    {
        CReadRecordset guard(*this);
        CADO::CADORecordset* rs = guard.Recordset();
        // Only enabled rows are read, so a disabled account leaves `hash` empty, just like a
        // missing one or a failed query.
        if (rs && rs->Open("select * from localaccount where emailaddress=? and enabled=1", {address})) {
            if (!rs->IsEOF()) rs->GetFieldText("loginpassword", hash);
            rs->Close();
        }
    }
    // An empty hash still costs one password check, so refusals take about as long as for a wrong
    // password.
    if (hash.empty()) {
        VerifyPasswordOfNoAccount(password);
        return false;
    }
    // The hash is checked after the query: it takes a while on purpose.
    return VerifyPassword(password, hash);
}
