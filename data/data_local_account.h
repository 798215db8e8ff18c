#pragma once
// Local accounts (table LocalAccount). Passwords are kept as crypt(3) hashes.

#include <cstdint>
#include <string>
#include <vector>

#include "data/data_basic.h"

struct LocalAccountInfo {
    std::string EmailAddress;
    std::string LoginPassword;  // the password to set (AddAccount, UpdateAccount) or the stored hash
    std::string UserName;
    std::string ExternalEmailAddress;
    int32_t Enabled = 1;
};

using AccountState = int32_t;
constexpr AccountState AccountStateEnabled = 1;
constexpr AccountState AccountStateUnknown = 0;
constexpr AccountState AccountStateDisabled = -1;
constexpr AccountState AccountStateNoAddress = -2;

class CDataLocalAccount : public CDataBasic {
public:
    bool Open() override;
    // Adds the row (the password hashed) and makes the account's folders; TRUE only when the row
    // was written. An address that is no safe folder name is refused.
    bool AddAccount(const LocalAccountInfo& account);
    int32_t GetEnabledByExternalAddress(const std::string& externalAddress, std::vector<LocalAccountInfo>& list);
    // All accounts by address; re-creates missing mailbox folders.
    int32_t GetAllAccounts(std::vector<LocalAccountInfo>& list);
    bool DeleteAccount(const std::string& address);
    // Changes the row that has `address` now. A LoginPassword equal to the stored hash keeps it;
    // any other text is the new password. An unsafe new address is refused.
    bool UpdateAccount(const std::string& address, const LocalAccountInfo& account);
    // Reads the row; LoginPassword holds the stored hash.
    bool GetAccount(const std::string& address, LocalAccountInfo& account);
    AccountState GetAccountState(const std::string& address);
    // TRUE when an enabled account with this address has this (non-empty) password. The password
    // is hashed also when there is no such account, so a refusal does not tell which it was.
    bool CheckLogin(const std::string& address, const std::string& password);
};

extern CDataLocalAccount theDataLocalAccount;

// A crypt(3) hash of `password` with the system's preferred method; empty on failure or for an
// empty password.
std::string HashPassword(const std::string& password);
// TRUE when `password` is not empty and matches the crypt(3) `hash`.
bool VerifyPassword(const std::string& password, const std::string& hash);
// Does the work of VerifyPassword for a login whose account does not exist or is disabled, so
// that its refusal takes as long as that of a wrong password.
void VerifyPasswordOfNoAccount(const std::string& password);
