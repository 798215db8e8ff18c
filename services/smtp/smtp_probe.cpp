// The SMTP probe of the external-account dialog: with the values typed in the dialog, the
// provider's SMTP server is greeted, logged in to when the account asks for it, and offered the
// account's address as sender and the test recipient, exactly as the relay would. The probe
// ends there: no DATA, no QUIT, nothing stored.

#include "data/config_settings.h"
#include "data/data_system.h"
#include "net/client_link.h"
#include "platform/operator_log.h"
#include "services/smtp/service_smtp.h"
#include "services/smtp/smtp_client_dialogue.h"

std::string ProbeTestRecipient(const SmtpTestParams& params) {
    std::string recipient = theDataSystem.GetParam(params.SmtpSsl ? kTlsTestRecipientSetting : kTestRecipientSetting);
    return recipient.empty() ? params.EmailAddress : recipient;
}

namespace {

// The number the probe reports: 1, or -4 to -7 by the step that failed. An address with a line
// break counts as refused at the envelope, like the relay's own failures, which the probe never
// meets (it takes the port as typed and sends no data).
int ProbeCode(SmtpClientFailure failure) {
    switch (failure) {
    case SmtpClientFailure::None: return 1;
    case SmtpClientFailure::Unreachable:
    case SmtpClientFailure::TlsFailed: return -4;
    case SmtpClientFailure::NoConnection: return -5;
    case SmtpClientFailure::Login: return -6;
    case SmtpClientFailure::BadAccount:
    case SmtpClientFailure::LineBreak:
    case SmtpClientFailure::Envelope:
    case SmtpClientFailure::Transfer:
    case SmtpClientFailure::EarlyAnswer:
    case SmtpClientFailure::NoReply:
    case SmtpClientFailure::OutOfStep:
    case SmtpClientFailure::NoAccount: return -7;
    }
    return -7;
}

SmtpClientFailure ProbeAccount(const SmtpTestParams& params, SmtpStepFault& fault) {
    CProbeProgress* progress = params.ProgressWindow;
    auto advance = [progress] {
        if (progress) progress->Step();
    };
    advance();
    if (params.SmtpServerAddress.empty()) return SmtpClientFailure::None;
    // An address with a line break would smuggle commands in: refused before anything is sent.
    const std::string recipient = ProbeTestRecipient(params);
    if (!SmtpAddressesFit(params.EmailAddress, {recipient})) return SmtpClientFailure::LineBreak;
    in_addr address{};
    if (!ResolveIPv4(params.SmtpServerAddress, address)) {
        fault.connect = "the name " + params.SmtpServerAddress + " cannot be resolved";
        return SmtpClientFailure::Unreachable;
    }
    advance();

    // The probes run on the console's thread whether or not a server runs (its port may be
    // taken), so their waits end only by their own time limits, never by a server's stop. The
    // dialogue waits as the relay's does, so that the probe passes where the relay would.
    CClientLink link;
    const SmtpClock::time_point deadline = SmtpDialogueDeadline();
    SmtpClientFailure r = OpenSmtpProvider(link, params.SmtpServerAddress, params.SmtpPort, params.SmtpSsl, fault);
    if (r != SmtpClientFailure::None) return r;
    advance();
    const SmtpClientAccount account{params.EmailAddress, params.SmtpAuth, params.LoginUsername, params.LoginPassword};
    r = RunSmtpEnvelope(link, deadline, account, {recipient}, advance, fault);
    // Closed without QUIT, whatever the outcome.
    link.Close();
    return r;
}

}  // namespace

int CServiceSMTP::TestAccount(SmtpTestParams params) {
    SmtpStepFault fault;
    const SmtpClientFailure failure = ProbeAccount(params, fault);
    // The dialog shows only whether the test passed; the operator reads why it failed.
    if (failure != SmtpClientFailure::None)
        ReportToOperator("SMTP account test of " + params.EmailAddress + " at " + params.SmtpServerAddress + ":" +
                         std::to_string(params.SmtpPort) + " failed: " + SmtpFailureCause(failure, fault));
    return ProbeCode(failure);
}
