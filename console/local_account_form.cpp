/*
 * Backs the local-account dialog. Load fills the combo entries from every external account and, in
 * edit mode, copies the stored row into fields. Record turns the fields back into a row, which
 * Store passes to the shared StoreAccount step.
 */
#include "console/local_account_form.h"

#include <strings.h>

#include <algorithm>

#include "data/data_external_account.h"

std::string ComboText(const std::vector<std::string>& entries, const std::string& text) {
    if (text.empty()) return text;
    for (const std::string& entry : entries)
        if (strncasecmp(entry.c_str(), text.c_str(), text.size()) == 0) return entry;
    return text;
}

bool CLocalAccountForm::Load() {
    std::vector<ExternalAccountInfo> externals;
    theDataExternalAccount.GetAllAccounts(externals);
    externalAddresses.clear();
    for (const ExternalAccountInfo& account : externals) externalAddresses.push_back(account.EmailAddress);
    // stable_sort keeps addresses that differ only in letter case in the order the data gave them.
    std::stable_sort(externalAddresses.begin(), externalAddresses.end(),
                     [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    // The entries are filled before this return, so the combo box has them in both modes.
    if (isNew) return true;
    LocalAccountInfo account;
    if (!theDataLocalAccount.GetAccount(editAddress, account)) return false;
    fields.Enabled = account.Enabled;
    fields.EmailAddress = account.EmailAddress;
    fields.LoginPassword = account.LoginPassword;
    fields.UserName = account.UserName;
    fields.ExternalEmailAddress = ComboText(externalAddresses, account.ExternalEmailAddress);
    return true;
}

LocalAccountInfo CLocalAccountForm::Record() const {
    LocalAccountInfo account;
    account.Enabled = fields.Enabled;
    account.EmailAddress = fields.EmailAddress;
    account.LoginPassword = fields.LoginPassword;
    account.UserName = fields.UserName;
    account.ExternalEmailAddress = fields.ExternalEmailAddress;
    return account;
}

StoreResult CLocalAccountForm::Store() const { return StoreAccount(*this, theDataLocalAccount, Record()); }

// The account is deleted by editAddress, the address the dialog opened with, not by the edited
// field.
bool CLocalAccountForm::DeleteAccount() const { return theDataLocalAccount.DeleteAccount(editAddress); }
