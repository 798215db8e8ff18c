#pragma once
// The rules of the Options dialog, free of the toolkit: the three port texts and "Auto run".
// Opening reads the settings and, while automatic start is on, writes its entry again for the
// present program path; OK refuses a port text that is no port, otherwise moves the three
// servers, keeps the texts and writes or deletes the automatic start.

#include <optional>
#include <string>

#include "console/port_text.h"

class COptionsForm {
public:
    std::string smtpPort;
    std::string pop3Port;
    std::string imapPort;
    int autoRun = 0;

    // `programPath` is the path the automatic start runs (the running executable).
    void Load(const std::string& programPath);
    // The first port text, in the order SMTP, POP3, IMAP, whose number is no port from 1 to
    // 65535; nullopt when all three are ports.
    std::optional<PortFault> BadPort() const;
    // With a bad port nothing at all (false). Otherwise restarts SMTP, POP3 and IMAP on the
    // numbers of their texts, stores the texts as typed and writes or deletes the automatic start.
    bool Apply(const std::string& programPath) const;
};
