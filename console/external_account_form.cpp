/*
 * Backs the external-account dialog. Load fills the text fields from the stored row, or leaves
 * them as they are when adding. The SSL setters reset the ports to their usual numbers. BadPort
 * validates both port texts, and it guards Store and RunTest. Record and the parameter builders
 * turn the texts into numbers with ParseDecimal for the data layer and the POP3 and SMTP probes.
 * Delete and store act on editAddress, which the caller sets beforehand.
 */
#include "console/external_account_form.h"

#include <strings.h>

#include "console/account_dialog_templates.h"
#include "console/console_ids.h"
#include "data/data_local_account.h"
#include "platform/text.h"
#include "services/pop3/service_pop3.h"
#include "services/smtp/service_smtp.h"

bool CExternalAccountForm::Load() {
    // Add mode has no row to read, so the fields keep their defaults.
    if (isNew) return true;
    ExternalAccountInfo account;
    // False when the edited account has been deleted since the list was shown.
    if (!theDataExternalAccount.GetAccount(editAddress, account)) return false;
    fields.Enabled = account.Enabled;
    fields.EmailAddress = account.EmailAddress;
    fields.LoginUsername = account.LoginUsername;
    fields.LoginPassword = account.LoginPassword;
    fields.Pop3ServerAddress = account.Pop3ServerAddress;
    fields.Pop3Port = StoredPortText(account, true);  // a stored value that is no port is refused by OK
    fields.Pop3Ssl = account.Pop3Ssl;
    fields.SmtpServerAddress = account.SmtpServerAddress;
    fields.SmtpPort = StoredPortText(account, false);
    fields.SmtpSsl = account.SmtpSsl;
    fields.SmtpAuth = account.SmtpAuth;
    std::vector<LocalAccountInfo> locals;
    theDataLocalAccount.GetAllAccounts(locals);
    related.clear();
    // Gathers, for display, the local accounts whose external address equals the edited one,
    // ignoring case.
    for (const LocalAccountInfo& local : locals)
        if (strcasecmp(local.ExternalEmailAddress.c_str(), editAddress.c_str()) == 0)
            related.push_back({local.UserName, local.EmailAddress});
    return true;
}

void CExternalAccountForm::SetPop3Ssl(int on) {
    fields.Pop3Ssl = on ? 1 : 0;
    // Switching SSL replaces any typed port with the usual one, 995 with SSL and 110 without.
    // Setting SSL first and then typing a port keeps the typed port.
    fields.Pop3Port = on ? "995" : "110";
}

void CExternalAccountForm::SetSmtpSsl(int on) {
    fields.SmtpSsl = on ? 1 : 0;
    fields.SmtpPort = on ? "465" : "25";
}

std::optional<PortFault> CExternalAccountForm::BadPort() const {
    // POP3 is checked first, so when both ports are bad only the POP3 field is named.
    if (!IsPortText(fields.Pop3Port)) return PortFault{kExtPop3Port, kStrBadPop3Port};
    if (!IsPortText(fields.SmtpPort)) return PortFault{kExtSmtpPort, kStrBadSmtpPort};
    return std::nullopt;
}

ExternalAccountInfo CExternalAccountForm::Record() const {
    ExternalAccountInfo account;
    account.Enabled = fields.Enabled;
    account.Pop3Ssl = fields.Pop3Ssl;
    account.SmtpAuth = fields.SmtpAuth;
    account.SmtpSsl = fields.SmtpSsl;
    account.EmailAddress = fields.EmailAddress;
    account.LoginPassword = fields.LoginPassword;
    account.LoginUsername = fields.LoginUsername;
    // The text has already passed IsPortText in Store and RunTest, so the value lies between 1 and
    // 65535 there.
    account.Pop3Port = ParseDecimal(fields.Pop3Port);
    account.Pop3ServerAddress = fields.Pop3ServerAddress;
    account.SmtpPort = ParseDecimal(fields.SmtpPort);
    account.SmtpServerAddress = fields.SmtpServerAddress;
    return account;
}

Pop3TestParams CExternalAccountForm::Pop3Params(CProbeProgress* progress) const {
    Pop3TestParams params;
    params.Pop3ServerAddress = fields.Pop3ServerAddress;
    params.Pop3Port = ParseDecimal(fields.Pop3Port);
    params.Pop3Ssl = fields.Pop3Ssl;
    params.LoginUsername = fields.LoginUsername;
    params.LoginPassword = fields.LoginPassword;
    params.ProgressWindow = progress;
    return params;
}

SmtpTestParams CExternalAccountForm::SmtpParams(CProbeProgress* progress) const {
    SmtpTestParams params;
    params.EmailAddress = fields.EmailAddress;
    params.SmtpServerAddress = fields.SmtpServerAddress;
    params.SmtpPort = ParseDecimal(fields.SmtpPort);
    params.SmtpSsl = fields.SmtpSsl;
    params.SmtpAuth = fields.SmtpAuth;
    params.LoginUsername = fields.LoginUsername;
    params.LoginPassword = fields.LoginPassword;
    params.ProgressWindow = progress;
    return params;
}

bool CExternalAccountForm::RunTest(CProbeProgress& progress) const {
    if (BadPort()) return false;
    // The SMTP test runs only after the POP3 test returns 1, and both report to the same progress
    // window.
    if (theServicePOP3.TestAccount(Pop3Params(&progress)) != 1) return false;
    return theServiceSMTP.TestAccount(SmtpParams(&progress)) == 1;
}

StoreResult CExternalAccountForm::Store() const {
    // A bad port stops the store before any lookup, so the dialog can name the field.
    if (BadPort()) return StoreResult::BadPort;
    return StoreAccount(*this, theDataExternalAccount, Record());
}

// Uses editAddress, not the address typed in the fields.
bool CExternalAccountForm::DeleteAccount() const { return theDataExternalAccount.DeleteAccount(editAddress); }
