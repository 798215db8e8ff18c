// Collecting one external account: a POP3 client session (USER, PASS, STAT, UIDL, LIST, RETR,
// DELE, QUIT) with the account's provider, plain or TLS from the first byte.

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "net/client_link.h"
#include "platform/file_ops.h"
#include "platform/operator_log.h"
#include "platform/text.h"
#include "services/service_pop3_remote.h"
#include "store/collected_message.h"
#include "store/data_mail.h"

namespace {

constexpr int kLineSize = 1024;  // commands, replies and message lines

bool IsOk(const char* reply) { return strncasecmp(reply, "+OK", 3) == 0; }

bool EndsWithCrLf(const char* line) {
    size_t n = std::strlen(line);
    return n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n';
}

// "<verb><text>\r\n" into the command buffer; false when it does not fit or the text holds a line
// break (which would end the command early and start another).
bool FormatCommand(char (&buffer)[kLineSize], const char* verb, const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos) return false;
    int n = std::snprintf(buffer, sizeof buffer, "%s%s\r\n", verb, text.c_str());
    return n > 0 && n < kLineSize;
}

// The POP3 replies over the account's link (plain or TLS, as the account asks).
class CPop3Client : public CClientLink {
public:
    using CClientLink::CClientLink;

    // One whole reply line. A reply longer than the buffer fails the session, since its rest
    // would be taken for the answer to the next command.
    bool ReadReply(char (&buffer)[kLineSize]) { return ReadLine(buffer, kLineSize) && EndsWithCrLf(buffer); }

    bool Ask(const char* command, char (&reply)[kLineSize]) { return Send(command) && ReadReply(reply); }
};

// The local accounts that receive a message addressed by `toNames` (display names separated by
// ";"): the accounts bound to `external` whose user name is one of the names, ignoring case;
// every bound account when there are no names or none of them matches.
std::vector<LocalAccountInfo> ChooseRecipients(const std::string& external, const std::string& toNames) {
    std::vector<LocalAccountInfo> all, bound, named;
    theDataLocalAccount.GetAllAccounts(all);
    for (const LocalAccountInfo& local : all)
        if (strcasecmp(local.ExternalEmailAddress.c_str(), external.c_str()) == 0) bound.push_back(local);

    const std::vector<std::string> names = Split(toNames, ';');
    for (const LocalAccountInfo& local : bound) {
        for (const std::string& name : names) {
            if (!name.empty() && strcasecmp(name.c_str(), local.UserName.c_str()) == 0) {
                named.push_back(local);
                break;
            }
        }
    }
    return named.empty() ? bound : named;
}

// The message count of a STAT reply "+OK <count> <octets>"; 0 when it cannot be read.
int MessageCount(const char* reply) {
    char* end = nullptr;
    long long count = std::strtoll(reply + 3, &end, 10);
    if (end == reply + 3 || count < 0) return 0;
    return count >= INT32_MAX ? INT32_MAX - 1 : static_cast<int>(count);  // n + 1 stays in range
}

// A reply line without its line end, for the operator's line.
std::string Shown(const char* reply) {
    std::string text(reply);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.substr(0, 200);
}

enum class Step { Next, Fail };

}  // namespace

bool CServicePop3Remote::RememberUidl(const std::string& externalAddress, const std::string& uid) {
    return theDataPop3Uidl.AddUidl(externalAddress, uid);
}

int CServicePop3Remote::CollectAccount(ExternalAccountInfo account) {
    const std::string& address = account.EmailAddress;
    const std::string peer = account.Pop3ServerAddress + ":" + std::to_string(account.Pop3Port);
    CPop3Client link(*this);
    char reply[kLineSize];
    char command[kLineSize];
    int downloaded = 0;

    // Every failure of the session is one line for the operator; a stop of the service is none.
    auto fail = [&](const std::string& cause) {
        if (IsRunning()) ReportToOperator("collection of " + address + " from " + peer + " failed: " + cause);
        return downloaded;
    };
    // One command and its reply, which must start with +OK.
    auto require = [&](const char* what, bool formatted) -> bool {
        if (!formatted) return fail(std::string(what) + " does not fit in a command line"), false;
        if (!link.Ask(command, reply)) return fail("no answer to " + std::string(what)), false;
        if (!IsOk(reply)) return fail(std::string(what) + " refused: " + Shown(reply)), false;
        return true;
    };

    // Messages whose id was recorded by a collection that ended before all their copies were
    // in place are finished first.
    FinishCollectedMessages(theDataMail.FolderPath(address, kFolderInbox));

    switch (link.Open(account.Pop3ServerAddress, account.Pop3Port, account.Pop3Ssl == 1)) {
        case CClientLink::kOpened: break;
        case CClientLink::kNoAddress: return fail("no IPv4 address for the server");
        case CClientLink::kBadPort: return fail("the port is outside 1-65535");
        default: return fail(account.Pop3Ssl == 1 ? "cannot connect over TLS" : "cannot connect");
    }
    if (!link.ReadReply(reply)) return fail("no greeting");
    if (!IsOk(reply)) return fail("greeting refused: " + Shown(reply));
    if (!require("USER", FormatCommand(command, "USER ", account.LoginUsername))) return downloaded;
    if (!require("PASS", FormatCommand(command, "PASS ", account.LoginPassword))) return downloaded;
    std::snprintf(command, sizeof command, "STAT\r\n");
    if (!require("STAT", true)) return downloaded;
    const int count = MessageCount(reply);

    // DELE of message n; its reply is not examined (a refusal leaves the message at the
    // provider, and the next session asks again).
    auto dele = [&](int n) -> Step {
        std::snprintf(command, sizeof command, "DELE %d\r\n", n);
        if (!link.Ask(command, reply)) return fail("no answer to DELE"), Step::Fail;
        DeliveryStep("deleted");
        return Step::Next;
    };
    // One message: Next to go on with the following one, Fail to end the session at once (the
    // cause written already).
    auto collectOne = [&](int n) -> Step {
        std::snprintf(command, sizeof command, "UIDL %d\r\n", n);
        if (!link.Ask(command, reply)) return fail("no answer to UIDL"), Step::Fail;
        if (!IsOk(reply)) return Step::Next;
        // The id follows the first blank behind the message number (a +OK reply is at least
        // "+OK\r\n", so the fifth character is there).
        const char* blank = std::strchr(reply + 4, ' ');
        if (!blank) return fail("UIDL answer without an id: " + Shown(reply)), Step::Fail;
        std::string uid(blank + 1);
        uid.resize(uid.size() - 2);  // the reply ends with CR LF (ReadReply)
        // A recorded id was handed on before; its deletion may never have taken effect (a
        // session cut before QUIT commits none), so it is asked for again.
        if (theDataPop3Uidl.HasUidl(address, uid)) return dele(n);

        // A file downloaded at an earlier collection that reached nobody is handed on from there.
        CCollectedMessage message(address, uid);
        if (!message.Downloaded()) {
            std::snprintf(command, sizeof command, "LIST %d\r\n", n);
            if (!link.Ask(command, reply)) return fail("no answer to LIST"), Step::Fail;
            if (!IsOk(reply)) return Step::Next;
            std::snprintf(command, sizeof command, "RETR %d\r\n", n);
            if (!link.Ask(command, reply)) return fail("no answer to RETR"), Step::Fail;
            if (!IsOk(reply)) return Step::Next;

            // The message appears under its name only once it is complete; a download that fails
            // or is stopped leaves nothing behind.
            CAtomicFileWriter file;
            if (message.FilePath().empty() || !file.Open(message.FilePath()))
                return fail("cannot store message " + uid), Step::Fail;
            // Lines are stored as they came, doubled leading dots included. Only a whole line "."
            // ends the message; the same bytes as the tail of a line too long for the buffer do not.
            std::vector<char> line(static_cast<size_t>(kLineSize));
            bool lineStart = true;
            for (;;) {
                if (!IsRunning()) return Step::Fail;
                if (!link.ReadLine(line.data(), static_cast<int>(line.size())))
                    return fail("message " + uid + " cut off"), Step::Fail;
                if (lineStart && std::strcmp(line.data(), ".\r\n") == 0) break;
                if (!file.Write(line.data(), std::strlen(line.data())))
                    return fail("cannot store message " + uid), Step::Fail;
                lineStart = EndsWithCrLf(line.data());
            }
            if (!file.Commit()) return fail("cannot store message " + uid), Step::Fail;
            DeliveryStep("downloaded");
            theDataLog.WriteLog(address, uid, "download");
            ++downloaded;
        }
        if (!message.FileExternalCopies()) return fail("cannot store message " + uid), Step::Fail;

        MailInfo info;
        if (!theDataMail.ScanHeaders(info, message.FilePath())) return fail("cannot read message " + uid), Step::Fail;
        info.ExternalAddress = address;
        // Every recipient's copies are staged first; the recorded id then commits them all.
        message.ForgetReceivers();
        bool staged = false;
        for (const LocalAccountInfo& local : ChooseRecipients(address, info.ToNames)) {
            info.TargetAddress = local.EmailAddress;
            // An account that is gone meanwhile receives nothing.
            if (theDataLocalAccount.GetAccountState(local.EmailAddress) == AccountStateUnknown) continue;
            if (message.StageFor(info)) staged = true;
        }
        // Without a recipient that can receive it, the message stays at the provider, and its
        // file waits for the next collection.
        if (!staged) {
            ReportToOperator("collection of " + address + " from " + peer + ": message " + uid +
                             " reached no local account; kept at the provider");
            return Step::Next;
        }
        if (!message.WritePlan()) return fail("cannot store message " + uid), Step::Fail;
        if (!RememberUidl(address, uid) && !theDataPop3Uidl.HasUidl(address, uid))
            return fail("cannot record the id of message " + uid), Step::Fail;
        DeliveryStep("recorded");
        std::string failed;
        // The id is recorded: copies that cannot be put in place now are put there by a later
        // collection or the next start, so the provider's copy goes all the same.
        if (!message.Finish(failed))
            ReportToOperator("collection of " + address + ": message " + uid + ": copies not stored yet: " + failed);
        return dele(n);
    };

    for (int n = 1; n <= count && IsRunning(); ++n)
        if (collectOne(n) == Step::Fail) return downloaded;

    if (link.Send("QUIT\r\n")) link.ReadReply(reply);
    return downloaded;
}
