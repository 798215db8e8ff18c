#pragma once
// The account probes of the external-account dialog: with the values typed in the dialog, the
// POP3 probe logs in at the provider's POP3 server and the SMTP probe offers a sender and one
// recipient to its SMTP server. Neither stores, reads or sends mail. Both run on the caller's
// thread and report their progress after every step through CProbeProgress, which the dialog
// implements with its progress bar and tests by counting.

#include <string>

class CProbeProgress {
public:
    virtual ~CProbeProgress() = default;
    // One step of the probe is done: let the window repaint, then advance the bar by one.
    virtual void Step() = 0;
    // The POP3 probe over plain TCP shows the code of the step that failed ("%d").
    virtual void ShowCode(int code) = 0;
};

// The POP3 side of an external account (CServicePOP3::TestAccount).
struct Pop3TestParams {
    std::string Pop3ServerAddress;  // dotted IPv4 address or host name
    int Pop3Port = 110;
    int Pop3Ssl = 0;  // 1: TLS from the first byte
    std::string LoginUsername;
    std::string LoginPassword;
    CProbeProgress* ProgressWindow = nullptr;  // null: no progress is reported
};

// The SMTP side of an external account (CServiceSMTP::TestAccount).
struct SmtpTestParams {
    std::string EmailAddress;       // the sender offered in MAIL FROM
    std::string SmtpServerAddress;  // empty: nothing to test
    int SmtpPort = 25;
    int SmtpSsl = 0;   // 1: TLS from the first byte
    int SmtpAuth = 1;  // 1: EHLO and AUTH LOGIN; 0: HELO without login
    std::string LoginUsername;
    std::string LoginPassword;
    CProbeProgress* ProgressWindow = nullptr;
};

// The recipient the SMTP probe offers: the setting TlsTestRecipient (TLS) or TestRecipient
// (plain) from the Config table, or, when it is missing or empty, the account's own address,
// which its provider accepts and which receives nothing since the probe sends no DATA.
std::string ProbeTestRecipient(const SmtpTestParams& params);
