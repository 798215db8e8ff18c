#pragma once
// The rules of the external-account dialog, free of the toolkit: the fields as typed (ports as
// texts), what opening reads, the SSL switches, the account test and what OK stores. The dialog
// only copies its controls to and from `fields`.

#include <optional>
#include <string>
#include <vector>

#include "console/dlg_basic.h"
#include "console/port_text.h"
#include "data/data_external_account.h"
#include "services/account_probe.h"

struct ExternalAccountFields {
    int Enabled = 1;
    std::string EmailAddress;
    std::string LoginUsername;
    std::string LoginPassword;
    std::string Pop3ServerAddress;
    std::string Pop3Port = "110";
    int Pop3Ssl = 0;
    std::string SmtpServerAddress;
    std::string SmtpPort = "25";
    int SmtpSsl = 0;
    int SmtpAuth = 1;
};

// A row of the related list: a local account bound to the external account.
struct RelatedLocalAccount {
    std::string UserName;
    std::string EmailAddress;
};

class CExternalAccountForm : public CDlgBasic {
public:
    ExternalAccountFields fields;
    std::vector<RelatedLocalAccount> related;

    // Opening. Edit mode: the stored account and every local account bound to it (its external
    // address equal without regard to letter case, in address order). False, with the initial
    // values kept, when the account cannot be read. Add mode reads nothing.
    bool Load();
    // The SSL switches: the port text becomes 995 or 110 (POP3), 465 or 25 (SMTP).
    void SetPop3Ssl(int on);
    void SetSmtpSsl(int on);

    // The first port text whose number is no port from 1 to 65535 (both probes and every later
    // connection need a real one); nullopt when both are ports.
    std::optional<PortFault> BadPort() const;

    // The row OK stores: the fields with the port texts as numbers.
    ExternalAccountInfo Record() const;
    Pop3TestParams Pop3Params(CProbeProgress* progress) const;
    SmtpTestParams SmtpParams(CProbeProgress* progress) const;
    // The test: the POP3 probe and, only after its success, the SMTP probe. True ("Test OK")
    // when both succeeded. Nothing is stored; a bad port fails before anything is sent.
    bool RunTest(CProbeProgress& progress) const;

    // OK's store step; a bad port stores nothing.
    StoreResult Store() const;
    // Deletes the account editAddress; needs no window.
    bool DeleteAccount() const;
};
