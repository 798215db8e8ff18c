// The SMTP probe of the external-account dialog: with the values typed in the dialog, the
// provider's SMTP server is greeted, logged in to when the account asks for it, and offered the
// account's address as sender and the test recipient, exactly as the relay would. The probe
// ends there: no DATA, no QUIT, nothing stored.

#include "data/config_settings.h"
#include "data/data_system.h"
#include "net/client_link.h"
#include "services/probe_owner.h"
#include "services/service_smtp.h"
#include "services/smtp_client_dialogue.h"

std::string ProbeTestRecipient(const SmtpTestParams& params) {
    std::string recipient = theDataSystem.GetParam(params.SmtpSsl ? kTlsTestRecipientSetting : kTestRecipientSetting);
    return recipient.empty() ? params.EmailAddress : recipient;
}

int CServiceSMTP::TestAccount(SmtpTestParams params) {
    CProbeProgress* progress = params.ProgressWindow;
    auto advance = [progress] {
        if (progress) progress->Step();
    };
    advance();
    if (params.SmtpServerAddress.empty()) return 1;
    // An address with a line break would smuggle commands in: refused before anything is sent.
    const std::string recipient = ProbeTestRecipient(params);
    if (!SmtpAddressesFit(params.EmailAddress, {recipient})) return -7;
    in_addr address{};
    if (!ResolveIPv4(params.SmtpServerAddress, address)) return -4;
    advance();

    CProbeOwner owner;
    CClientLink link(owner);
    int r = OpenSmtpProvider(link, params.SmtpServerAddress, params.SmtpPort, params.SmtpSsl);
    if (r < 1) return r;
    advance();
    const SmtpClientAccount account{params.EmailAddress, params.SmtpAuth, params.LoginUsername, params.LoginPassword};
    r = RunSmtpEnvelope(link, account, {recipient}, advance);
    // Closed without QUIT, whatever the outcome.
    link.Close();
    return r;
}
