#pragma once
// The rules of the local-account dialog, free of the toolkit: the fields, the external
// addresses of the combo box and the text it shows, and what OK stores.

#include <string>
#include <vector>

#include "console/dlg_basic.h"
#include "data/data_local_account.h"

struct LocalAccountFields {
    int Enabled = 1;
    std::string EmailAddress;
    std::string LoginPassword;  // in edit mode the stored hash, which an update keeps
    std::string UserName;
    std::string ExternalEmailAddress;  // the combo box's text
};

// The text a combo box of `entries` (in their display order) shows for `text`: the first entry
// that begins with the text, compared without regard to ASCII letter case; the text itself when
// none does. An empty text selects nothing and stays empty.
std::string ComboText(const std::vector<std::string>& entries, const std::string& text);

class CLocalAccountForm : public CDlgBasic {
public:
    LocalAccountFields fields;
    std::vector<std::string> externalAddresses;  // the combo box's entries, sorted

    // Opening: the addresses of every external account, sorted without regard to letter case,
    // and in edit mode the stored account with its external address as the combo box shows it.
    // False, with the initial values kept, when the account cannot be read.
    bool Load();
    // The row OK stores; the combo text is taken as typed.
    LocalAccountInfo Record() const;
    StoreResult Store() const;
    bool DeleteAccount() const;
};
