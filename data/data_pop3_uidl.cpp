/*
 * Stores POP3 unique ids per external account in the Pop3Uidl table and answers whether one is
 * already there. All three calls share the condition built by Matching, which compares uid with
 * binary collation so ids differing only in letter case stay distinct. AddUidl looks the pair up
 * first and adds a row only when none matched.
 */
#include "data/data_pop3_uidl.h"

namespace {

// Ids are compared exactly, so the look-up index keeps uid in binary order.
const char* const kPop3UidlScript =
    "Create Table Pop3Uidl(\t\t\t\t\t\t uid Varchar(255), ExternalAddress Varchar(255))\r\n"
    "Create Index Pop3UidlAccount on Pop3Uidl(ExternalAddress, uid collate binary)\r\n";

std::string Matching(const std::string& externalAddress, const std::string& uid) {
    return " from pop3uidl where externaladdress=" + SqlQuoted(externalAddress) + " and uid=" + SqlQuoted(uid) +
           " collate binary";
}

std::string LookUp(const std::string& externalAddress, const std::string& uid) {
    return "select *" + Matching(externalAddress, uid);
}

}  // namespace

bool CDataPop3Uidl::Open() { return OpenOrCreate(DatabasePath(), "pop3uidl", kPop3UidlScript); }

bool CDataPop3Uidl::AddUidl(const std::string& externalAddress, const std::string& uid) {
    if (uid.empty()) {
        return false;  // an empty id would be stored as NULL and never found
    }
    CLockedRecordset guard(*this);
    CADO::CADORecordset* rs = guard.Recordset();
    if (!rs || !rs->Open(LookUp(externalAddress, uid), 0)) {
        return false;
    }
    // Each step short-circuits: an existing row means nothing is added and false is returned, and
    // the recordset is closed whatever the outcome.
    bool added = rs->IsEOF() && rs->AddNew() && rs->SetFieldText("uid", uid) &&
                 rs->SetFieldText("ExternalAddress", externalAddress) && rs->Update();
    rs->Close();
    return added;
}

bool CDataPop3Uidl::HasUidl(const std::string& externalAddress, const std::string& uid) {
    CLockedRecordset guard(*this);
    CADO::CADORecordset* rs = guard.Recordset();
    if (!rs || !rs->Open(LookUp(externalAddress, uid), 0)) {
        return false;
    }
    // Any matching row counts; a query that cannot be opened reads as not found.
    bool found = !rs->IsEOF();
    rs->Close();
    return found;
}

bool CDataPop3Uidl::ForgetUidl(const std::string& externalAddress, const std::string& uid) {
    CLockedRecordset guard(*this);
    return m_ado.Execute("delete *" + Matching(externalAddress, uid));
}
