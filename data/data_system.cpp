/*
 * Keeps named settings as name and value rows in a Config table, created with default values for
 * the SMTP, POP3 and IMAP ports. It also derives the mail root from the program folder. ReadParam
 * and SetParam both select the row by name; SetParam edits the row when found and adds one
 * otherwise. MakeAccountFolders builds each standard folder under an account below the mail root.
 */
#include "data/data_system.h"

#include "data/config_settings.h"
#include "platform/mail_folders.h"
#include "platform/mail_path.h"

namespace {

// The table, with the three servers' ports.
std::string ConfigScript() {
    // ParamName is the primary key, so a setting has at most one row, which lets SetParam edit the
    // first match.
    std::string script = "Create Table Config(ParamName varchar(255), ParamValue memo, primary key (ParamName))\r\n";
    // A setting named N with default port P adds the line Insert into Config values('N', 'P'),
    // with the port stored as text.
    for (const PortSetting& port : {kSmtpPortSetting, kPop3PortSetting, kImapPortSetting})
        script += "Insert into Config values('" + std::string(port.name) + "', '" + std::to_string(port.defaultPort) +
                  "')\r\n";
    return script;
}

}  // namespace

bool CDataSystem::Open() { return OpenOrCreate(DatabasePath(), "config", ConfigScript()); }

std::string CDataSystem::GetParam(const std::string& name) {
    std::string value;
    ReadParam(name, value);
    return value;
}

bool CDataSystem::ReadParam(const std::string& name, std::string& value, bool* found) {
    CLockedRecordset guard(*this);
    CADO::CADORecordset* rs = guard.Recordset();
    // Reset before the query, so a failed read leaves value empty and found false.
    value.clear();
    if (found) *found = false;
    if (!rs || !rs->Open("select * from config where paramname='" + EscapeSqlText(name) + "'", 0)) {
        return false;
    }
    if (!rs->IsEOF()) {
        rs->GetFieldText("paramvalue", value);
        if (found) *found = true;
    }
    rs->Close();
    return true;
}

bool CDataSystem::SetParam(const std::string& name, const std::string& value) {
    CLockedRecordset guard(*this);
    CADO::CADORecordset* rs = guard.Recordset();
    if (!rs || !rs->Open("select * from config where paramname='" + EscapeSqlText(name) + "'", 0)) {
        return false;
    }
    if (rs->IsEOF()) {
        if (!rs->AddNew()) {
            rs->Close();
            return false;
        }
    } else {
        rs->Edit();
    }
    bool ok = rs->SetFieldText("paramname", name) && rs->SetFieldText("paramvalue", value) && rs->Update();
    rs->Close();
    return ok;
}

std::string CDataSystem::GetMailRoot() const { return GetProgramFolder() + "/mail"; }

void MakeAccountFolders(const std::string& address) {
    if (!IsSafeFolderComponent(address)) {
        return;
    }
    std::string root = theDataSystem.GetMailRoot();
    // For each standard folder the address is the first path component and the pieces that
    // SplitFolderText makes of the folder's spelling follow it. The result of ResolveMailFolder is
    // not checked, so one failure does not stop the others.
    for (const char* folder : kStandardFolders) {
        std::vector<std::string> components = {address};
        for (const std::string& part : SplitFolderText(StandardFolderSpelling(folder))) components.push_back(part);
        ResolveMailFolder(root, components, true);
    }
}
