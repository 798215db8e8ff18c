#pragma once
// External accounts (table ExternalAccount). Their passwords must be sent to the provider and are
// kept as given, protected by the database file's mode.

#include <cstdint>
#include <string>
#include <vector>

#include "data/data_basic.h"

struct ExternalAccountInfo {
    std::string EmailAddress;
    int32_t Enabled = 1;
    std::string LoginUsername;
    std::string LoginPassword;
    std::string Pop3ServerAddress;
    int32_t Pop3Port = 110;
    int32_t Pop3Ssl = 0;
    std::string SmtpServerAddress;
    int32_t SmtpPort = 25;
    int32_t SmtpSsl = 0;
    int32_t SmtpAuth = 1;
    // A port column read from the table that holds no port from 1 to 65535 (a value written by
    // hand or by another tool) leaves the port 0 and its stored value here, as text.
    std::string Pop3PortStored;
    std::string SmtpPortStored;
};

// The POP3 (pop3) or SMTP port of the account as the operator reads it: the number, or the
// stored value that is no port.
std::string StoredPortText(const ExternalAccountInfo& account, bool pop3);
// What of the account keeps it from its POP3 collection (pop3) or its relay: a port that is no
// port from 1 to 65535, or a login user name with a NUL byte (which no provider's login line can
// carry). Empty when nothing does.
std::string ExternalAccountFault(const ExternalAccountInfo& account, bool pop3);

class CDataExternalAccount : public CDataBasic {
public:
    bool Open() override;
    // Adds the row and makes the account's folders; TRUE only when the row was written. An
    // address that is no safe folder name is refused.
    bool AddAccount(const ExternalAccountInfo& account);
    int32_t GetAllAccounts(std::vector<ExternalAccountInfo>& list);
    bool DeleteAccount(const std::string& address);
    bool UpdateAccount(const std::string& address, const ExternalAccountInfo& account);
    bool GetAccount(const std::string& address, ExternalAccountInfo& account);
    bool AccountExists(const std::string& address);
};

extern CDataExternalAccount theDataExternalAccount;
