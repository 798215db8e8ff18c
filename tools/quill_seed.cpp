// Writes settings and accounts into a program folder through the data layer, so that tests and
// new installations can prepare Quillmere before it starts.
//
//   quill_seed <program folder> [--param NAME=VALUE]... [--external FIELD=VALUE...]...
//                                [--local FIELD=VALUE...]...
//
// Fields are the column names of the tables (any letter case):
//   --local    EmailAddress LoginPassword UserName ExternalEmailAddress Enabled
//   --external EmailAddress Enabled LoginUsername LoginPassword Pop3ServerAddress Pop3Port
//              Pop3Ssl SmtpServerAddress SmtpPort SmtpSsl SmtpAuth
// An account that exists already changes only in the fields given; a new one takes the usual
// defaults for the others. Exit code 0 when everything was written.

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"
#include "store/data_mail.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

bool Is(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool ToInt(const std::string& text, int32_t& out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool SetLocalField(LocalAccountInfo& a, const std::string& k, const std::string& v) {
    if (Is(k, "EmailAddress")) a.EmailAddress = v;
    else if (Is(k, "LoginPassword")) a.LoginPassword = v;
    else if (Is(k, "UserName")) a.UserName = v;
    else if (Is(k, "ExternalEmailAddress")) a.ExternalEmailAddress = v;
    else if (Is(k, "Enabled")) return ToInt(v, a.Enabled);
    else return false;
    return true;
}

bool SetExternalField(ExternalAccountInfo& a, const std::string& k, const std::string& v) {
    if (Is(k, "EmailAddress")) a.EmailAddress = v;
    else if (Is(k, "Enabled")) return ToInt(v, a.Enabled);
    else if (Is(k, "LoginUsername")) a.LoginUsername = v;
    else if (Is(k, "LoginPassword")) a.LoginPassword = v;
    else if (Is(k, "Pop3ServerAddress")) a.Pop3ServerAddress = v;
    else if (Is(k, "Pop3Port")) return ToInt(v, a.Pop3Port);
    else if (Is(k, "Pop3Ssl")) return ToInt(v, a.Pop3Ssl);
    else if (Is(k, "SmtpServerAddress")) a.SmtpServerAddress = v;
    else if (Is(k, "SmtpPort")) return ToInt(v, a.SmtpPort);
    else if (Is(k, "SmtpSsl")) return ToInt(v, a.SmtpSsl);
    else if (Is(k, "SmtpAuth")) return ToInt(v, a.SmtpAuth);
    else return false;
    return true;
}

// The account an option's words name: the last EmailAddress among them.
std::string AddressOf(const Fields& fields) {
    std::string address;
    for (const auto& [k, v] : fields)
        if (Is(k, "EmailAddress")) address = v;
    return address;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "quill_seed: %s\n", message.c_str());
    return 1;
}

}  // namespace

const char kUsage[] =
    "usage: quill_seed <program folder> [--param NAME=VALUE]... [--external FIELD=VALUE...]...\n"
    "                  [--local FIELD=VALUE...]...\n"
    "Writes settings and accounts into the program folder (made when missing).\n"
    "  --local    EmailAddress LoginPassword UserName ExternalEmailAddress Enabled\n"
    "  --external EmailAddress Enabled LoginUsername LoginPassword Pop3ServerAddress Pop3Port\n"
    "             Pop3Ssl SmtpServerAddress SmtpPort SmtpSsl SmtpAuth\n";

int main(int argc, char** argv) {
    // An option where the program folder should stand is never taken for a folder name.
    const bool help = argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-' || argv[1][0] == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string home = argv[1];
    ::mkdir(home.c_str(), 0700);

    CDataBasic* objects[] = {&theDataLog,  &theDataSystem,          &theDataPop3Uidl,
                             &theDataMail, &theDataExternalAccount, &theDataLocalAccount};
    for (CDataBasic* object : objects) object->UseProgramFolder(home);
    for (CDataBasic* object : objects) object->Open();
    if (!theDataSystem.IsConnectionOpen()) return Fail("cannot open the database in " + home);

    // Groups the arguments: each option with the FIELD=VALUE words that follow it.
    struct Group {
        std::string kind;
        Fields fields;
    };
    std::vector<Group> groups;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--param" || word == "--local" || word == "--external") {
            groups.push_back({word, {}});
            continue;
        }
        size_t eq = word.find('=');
        if (groups.empty() || eq == std::string::npos) return Fail("unexpected argument: " + word);
        groups.back().fields.emplace_back(word.substr(0, eq), word.substr(eq + 1));
    }

    for (const Group& g : groups) {
        if (g.kind == "--param") {
            for (const auto& [name, value] : g.fields)
                if (!theDataSystem.SetParam(name, value)) return Fail("cannot set " + name);
        } else if (g.kind == "--local") {
            // An account that exists keeps every field the words do not name (its password as
            // the stored hash, which UpdateAccount keeps); a new one starts from the defaults.
            LocalAccountInfo account;
            const std::string address = AddressOf(g.fields);
            const bool exists = theDataLocalAccount.GetAccount(address, account);
            for (const auto& [k, v] : g.fields)
                if (!SetLocalField(account, k, v)) return Fail("bad local account field: " + k + "=" + v);
            bool ok =
                exists ? theDataLocalAccount.UpdateAccount(address, account) : theDataLocalAccount.AddAccount(account);
            if (!ok) return Fail("cannot write local account " + account.EmailAddress);
            MakeAccountFolders(account.EmailAddress);
        } else {
            ExternalAccountInfo account;
            const std::string address = AddressOf(g.fields);
            const bool exists = theDataExternalAccount.GetAccount(address, account);
            for (const auto& [k, v] : g.fields)
                if (!SetExternalField(account, k, v)) return Fail("bad external account field: " + k + "=" + v);
            bool ok = exists ? theDataExternalAccount.UpdateAccount(address, account)
                             : theDataExternalAccount.AddAccount(account);
            if (!ok) return Fail("cannot write external account " + account.EmailAddress);
        }
    }
    return 0;
}
