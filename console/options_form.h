#pragma once
// The rules of the Options dialog, free of the toolkit: the three port texts and "Auto run".
// Opening reads the settings and, while automatic start is on, writes its entry again for the
// present program path; OK moves the three servers, keeps the texts and writes or deletes the
// automatic start.

#include <string>

class COptionsForm {
public:
    std::string smtpPort;
    std::string pop3Port;
    std::string imapPort;
    int autoRun = 0;

    // `programPath` is the path the automatic start runs (the running executable).
    void Load(const std::string& programPath);
    // Restarts SMTP, POP3 and IMAP on the numbers of their texts (ParseDecimal; a number outside 0 to 65535
    // is refused by the restart and shown in the status text), stores the texts as typed and
    // writes or deletes the automatic start.
    void Apply(const std::string& programPath) const;
};
