// Runs one collection of an external account in a program folder, for the collector's session
// tests against real and scripted providers.
//
//   quill_collect <program folder> <external address> [--line-idle-ms N] [--kill-at-step N]
//                 [--message-ms N] [--message-bytes N] [--collections N]
//
// --line-idle-ms shortens the line readers' idle limits (plain and TLS) and the other reply
// limits; --message-ms and --message-bytes the time and size limits of one collected message.
// --kill-at-step makes the process kill itself with SIGKILL at the Nth step of the
// collection that it passes (downloaded, staged, planned, recorded, moved, ...). --collections
// collects the account that many times one after the other (default 1). Prints the number of
// messages downloaded; exit code 0 when the account was found.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"
#include "net/service_basic.h"
#include "services/collector/service_pop3_remote.h"
#include "store/data_mail.h"
#include "data_objects.h"
#include "stoppable_owner.h"

namespace {

int g_killAtStep = 0;
int g_stepsPassed = 0;

void KillAtStep(const char*) {
    if (++g_stepsPassed == g_killAtStep) kill(getpid(), SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: quill_collect <program folder> <external address> [--line-idle-ms N] [--kill-at-step N]"
                     " [--message-ms N] [--message-bytes N] [--collections N]\n");
        return 2;
    }
    const std::string home = argv[1];
    const std::string address = argv[2];
    int collections = 1;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--line-idle-ms") == 0) {
            int ms = std::atoi(argv[i + 1]);
            ServiceLimits limits = CurrentServiceLimits();
            limits.ioTimeoutSeconds = (ms + 999) / 1000;
            limits.lineIdleMs = limits.tlsLineIdleMs = limits.replyWaitMs = ms;
            SetServiceLimitsForTest(limits);
        } else if (std::strcmp(argv[i], "--message-ms") == 0) {
            ServiceLimits limits = CurrentServiceLimits();
            limits.collectedMessageMs = std::atoi(argv[i + 1]);
            SetServiceLimitsForTest(limits);
        } else if (std::strcmp(argv[i], "--message-bytes") == 0) {
            ServiceLimits limits = CurrentServiceLimits();
            limits.collectedMessageBytes = std::atoi(argv[i + 1]);
            SetServiceLimitsForTest(limits);
        } else if (std::strcmp(argv[i], "--collections") == 0) {
            collections = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--kill-at-step") == 0) {
            g_killAtStep = std::atoi(argv[i + 1]);
            SetDeliveryStepHook(KillAtStep);
        }
    }

    PointDataObjects(home);
    OpenDataObjects(true);

    ExternalAccountInfo account;
    if (!theDataExternalAccount.GetAccount(address, account)) {
        std::fprintf(stderr, "quill_collect: no external account %s\n", address.c_str());
        return 1;
    }
    CStoppable<CServicePop3Remote> collector;  // without its jobs: the session needs only the running flag
    int downloaded = 0;
    for (int i = 0; i < collections; ++i) downloaded += collector.CollectAccount(account);
    std::printf("%d\n", downloaded);
    return 0;
}
