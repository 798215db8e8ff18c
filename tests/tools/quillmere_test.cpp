// The program with the test hooks of its fixed time limits, for end-to-end tests that cannot wait
// for the production values. Production builds of quillmere offer no way to change them.
//
//   quillmere_test [--login-delay-ms N] [--line-idle-ms N] [--collector-scan-ms N]
//                  [--collector-wait-ms N] [--db-lock-limit-ms N] [--login-idle-ms N]
//                  [--pool-slots N] [--kill-at-step N] [--relay-reply-ms N]
//                  [--relay-dialogue-ms N] [--relay-end-of-data-ms N] [--session-idle-ms N] [--]
//                  [program arguments...]
//
// --login-delay-ms: the pause before a refused login is answered (2000 in production).
// --line-idle-ms: the line readers' idle limits (plain and TLS) and the reply wait; the send
//   and receive limit becomes the same, rounded up to whole seconds.
// --collector-scan-ms, --collector-wait-ms: the collector's periods (5000 and 300000).
// --db-lock-limit-ms: how long start-up waits for a db.mdb that another process holds locked
//   (60000).
// --login-idle-ms: the idle limit of a session whose client has not logged in (30000, never
//   more than the line idle limit).
// --session-idle-ms: how long a logged-in IMAP, POP3 or SMTP session waits for its next command
//   (30, 10 and 5 minutes).
// --relay-reply-ms, --relay-dialogue-ms: the relay's wait for each reply of the provider and
//   for its whole dialogue up to the "354" (30000 and 50000).
// --relay-end-of-data-ms: the relay's time from the client's end of the data to the client's
//   reply (55000).
// --pool-slots: the number of connection slots the pool grows to (1503).
// --kill-at-step: the process kills itself with SIGKILL at the Nth step of a delivery or a
//   collection that it passes (0: never), for crash tests.
//
// Built as quillmere_console_test (QUILL_TEST_CONSOLE) it opens the console on a display, as
// quillmere does.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/app.h"
#ifdef QUILL_TEST_CONSOLE
#include "console/wx/console_toolkit.h"
#endif
#include "net/job_pool.h"
#include "platform/service_limits.h"
#include "store/data_mail.h"

namespace {

bool ReadCount(const char* text, int& value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 3600000) return false;
    value = static_cast<int>(v);
    return true;
}

int g_killAtStep = 0;
std::atomic<int> g_stepsPassed{0};

void KillAtStep(const char*) {
    if (++g_stepsPassed == g_killAtStep) kill(getpid(), SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest = {argv[0]};
    ServiceLimits limits = CurrentServiceLimits();
    int i = 1;
    for (; i < argc; ++i) {
        const char* option = argv[i];
        if (std::strcmp(option, "--") == 0) {
            ++i;
            break;
        }
        int value = 0;
        bool known =
            std::strcmp(option, "--login-delay-ms") == 0 || std::strcmp(option, "--line-idle-ms") == 0 ||
            std::strcmp(option, "--collector-scan-ms") == 0 || std::strcmp(option, "--collector-wait-ms") == 0 ||
            std::strcmp(option, "--db-lock-limit-ms") == 0 || std::strcmp(option, "--login-idle-ms") == 0 ||
            std::strcmp(option, "--pool-slots") == 0 || std::strcmp(option, "--kill-at-step") == 0 ||
            std::strcmp(option, "--relay-reply-ms") == 0 || std::strcmp(option, "--relay-dialogue-ms") == 0 ||
            std::strcmp(option, "--relay-end-of-data-ms") == 0 || std::strcmp(option, "--session-idle-ms") == 0;
        if (!known) break;
        if (i + 1 >= argc || !ReadCount(argv[i + 1], value)) {
            std::fprintf(stderr, "quillmere_test: %s needs a number\n", option);
            return 2;
        }
        ++i;
        if (std::strcmp(option, "--login-delay-ms") == 0) {
            limits.loginFailureDelayMs = value;
        } else if (std::strcmp(option, "--line-idle-ms") == 0) {
            limits.ioTimeoutSeconds = (value + 999) / 1000;
            limits.lineIdleMs = limits.tlsLineIdleMs = limits.replyWaitMs = value;
        } else if (std::strcmp(option, "--collector-scan-ms") == 0) {
            limits.collectorScanMs = value;
        } else if (std::strcmp(option, "--db-lock-limit-ms") == 0) {
            limits.databaseLockMs = value > 0 ? value : ServiceLimits().databaseLockMs;
        } else if (std::strcmp(option, "--login-idle-ms") == 0) {
            limits.loginIdleMs = value;
        } else if (std::strcmp(option, "--pool-slots") == 0) {
            theJobPool.SetSlotLimitForTest(value);
        } else if (std::strcmp(option, "--relay-reply-ms") == 0) {
            limits.relayReplyMs = value;
        } else if (std::strcmp(option, "--relay-dialogue-ms") == 0) {
            limits.relayDialogueMs = value;
        } else if (std::strcmp(option, "--session-idle-ms") == 0) {
            limits.imapSessionIdleMs = limits.pop3SessionIdleMs = limits.smtpSessionIdleMs = value;
        } else if (std::strcmp(option, "--relay-end-of-data-ms") == 0) {
            limits.relayEndOfDataMs = value;
        } else if (std::strcmp(option, "--kill-at-step") == 0) {
            g_killAtStep = value;
        } else {
            limits.collectorWaitMs = value;
        }
    }
    SetServiceLimitsForTest(limits);
    if (g_killAtStep > 0) SetDeliveryStepHook(KillAtStep);
    for (; i < argc; ++i) rest.push_back(argv[i]);
    rest.push_back(nullptr);
#ifdef QUILL_TEST_CONSOLE
    WxConsoleToolkit toolkit;
    return RunQuillmere(static_cast<int>(rest.size()) - 1, rest.data(), &toolkit);
#else
    return RunQuillmere(static_cast<int>(rest.size()) - 1, rest.data());
#endif
}
