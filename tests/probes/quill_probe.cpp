// Runs one account probe with the given values, for the probes' tests against real and
// scripted providers. The POP3 and SMTP servers are not started.
//
//   quill_probe <program folder> pop3|smtp [field=value ...] [--reply-ms N]
//
// Fields are those of Pop3TestParams / SmtpTestParams (numbers for ports and switches).
// Prints "result=<code> steps=<progress steps> shown=<codes shown, comma-separated>".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/data_system.h"
#include "net/service_basic.h"
#include "services/pop3/service_pop3.h"
#include "services/smtp/service_smtp.h"

namespace {

// Collects what a probe reports: each Step adds one to steps, and each shown code is appended to a
// comma-separated list, with no comma before the first code.
class CountingProgress : public CProbeProgress {
public:
    void Step() override { ++steps; }
    void ShowCode(int code) override { shown += (shown.empty() ? "" : ",") + std::to_string(code); }
    int steps = 0;
    std::string shown;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quill_probe <program folder> pop3|smtp [field=value ...] [--reply-ms N]\n");
        return 2;
    }
    // The data system is pointed at the given program folder and opened before any parameters are
    // read or any probe runs.
    theDataSystem.UseProgramFolder(argv[1]);
    theDataSystem.Open();
    const std::string kind = argv[2];
    Pop3TestParams pop3;
    SmtpTestParams smtp;
    CountingProgress progress;
    // Both parameter sets share one progress object, so the printed counts come from whichever
    // probe actually runs.
    pop3.ProgressWindow = smtp.ProgressWindow = &progress;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reply-ms") == 0 && i + 1 < argc) {
            int ms = std::atoi(argv[++i]);
            ServiceLimits limits = CurrentServiceLimits();
            // Whole seconds are rounded up, so 1500 ms gives 2 s and 1 ms gives 1 s, while the
            // four millisecond limits take the value as given.
            limits.ioTimeoutSeconds = (ms + 999) / 1000;
            limits.lineIdleMs = limits.tlsLineIdleMs = limits.replyWaitMs = limits.relayReplyMs = ms;
            SetServiceLimitsForTest(limits);
            continue;
        }
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) {
            std::fprintf(stderr, "quill_probe: not field=value: %s\n", argv[i]);
            return 2;
        }
        const std::string name(argv[i], eq - argv[i]), value(eq + 1);
        // Every value is also read as a number, and atoi gives 0 for text that is not numeric;
        // only the port and switch fields use this number.
        const int number = std::atoi(value.c_str());
        if (name == "Pop3ServerAddress") pop3.Pop3ServerAddress = value;
        else if (name == "Pop3Port") pop3.Pop3Port = number;
        else if (name == "Pop3Ssl") pop3.Pop3Ssl = number;
        else if (name == "EmailAddress") smtp.EmailAddress = value;
        else if (name == "SmtpServerAddress") smtp.SmtpServerAddress = value;
        else if (name == "SmtpPort") smtp.SmtpPort = number;
        else if (name == "SmtpSsl") smtp.SmtpSsl = number;
        else if (name == "SmtpAuth") smtp.SmtpAuth = number;
        else if (name == "LoginUsername") pop3.LoginUsername = smtp.LoginUsername = value;
        else if (name == "LoginPassword") pop3.LoginPassword = smtp.LoginPassword = value;
        else {
            std::fprintf(stderr, "quill_probe: unknown field %s\n", name.c_str());
            return 2;
        }
    }
    int result;
    // An unknown kind exits with 2 only after every field has been applied, and no probe runs.
    if (kind == "pop3") result = theServicePOP3.TestAccount(pop3);
    else if (kind == "smtp") result = theServiceSMTP.TestAccount(smtp);
    else return 2;
    std::printf("result=%d steps=%d shown=%s\n", result, progress.steps, progress.shown.c_str());
    // Exit status 0 means only that a probe ran; its outcome is in the printed result code.
    return 0;
}
