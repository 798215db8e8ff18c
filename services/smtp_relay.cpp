// The relay to the SMTP server of the sender's external account: which account relays a sender's
// mail.

#include "data/data_local_account.h"
#include "services/service_smtp.h"

int CServiceSMTP::FindRelayAccount(const std::string& sender, ExternalAccountInfo& account, std::string& reason) {
    LocalAccountInfo local;
    if (!theDataLocalAccount.GetAccount(sender, local) || local.ExternalEmailAddress.empty()) {
        reason = "no external account is bound to the sender";
        return 0;
    }
    if (!theDataExternalAccount.GetAccount(local.ExternalEmailAddress, account)) {
        reason = "the external account (" + local.ExternalEmailAddress + ") does not exist";
        return 0;
    }
    if (!account.Enabled) {
        reason = "the external account (" + local.ExternalEmailAddress + ") is disabled";
        return 0;
    }
    if (account.SmtpServerAddress.empty()) {
        reason = "the external account (" + local.ExternalEmailAddress + ") has no SMTP server";
        return 0;
    }
    return 1;
}
