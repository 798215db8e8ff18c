#pragma once
// What every account dialog knows before it runs: whether it adds a new account or edits (or
// deletes) the one with editAddress, and the store step of its OK that both dialogs share.

#include <strings.h>

#include <string>

#include "platform/operator_log.h"

class CDlgBasic {
public:
    int isNew = 0;            // 1: add a new account
    std::string editAddress;  // the address (the key) of the account to edit or delete

    int SetNewMode() {
        isNew = 1;
        return 1;
    }
    int SetEditAddress(const std::string& address) {
        editAddress = address;
        return 1;
    }
};

// How an OK of an account dialog ended.
enum class StoreResult {
    Stored,        // added or updated: the dialog ends
    EmptyAddress,  // nothing stored: the dialog stays open and says nothing
    Duplicate,     // another account has the address: open, nothing said
    Refused,       // the data layer refused the row: open, and the dialog says so
    Gone,          // the account being edited no longer exists: the dialog says so and ends
    BadPort,       // a port text is no port from 1 to 65535: open, and the dialog names the field
};

// The store step of OK, the same for both kinds of account: an empty address stores nothing; a
// new account needs an address that no account has; an edited one too, unless only the letter
// case of its own address changed. `data` is the table's data object, `record` the row to store.
template <typename Data, typename Info>
StoreResult StoreAccount(const CDlgBasic& mode, Data& data, const Info& record) {
    if (record.EmailAddress.empty()) return StoreResult::EmptyAddress;
    Info existing;
    bool stored;
    if (mode.isNew) {
        if (data.GetAccount(record.EmailAddress, existing)) return StoreResult::Duplicate;
        stored = data.AddAccount(record);
    } else {
        if (strcasecmp(record.EmailAddress.c_str(), mode.editAddress.c_str()) != 0 &&
            data.GetAccount(record.EmailAddress, existing))
            return StoreResult::Duplicate;
        stored = data.UpdateAccount(mode.editAddress, record);
        if (!stored && !data.GetAccount(mode.editAddress, existing)) {
            std::fprintf(stderr, "account %s no longer exists\n", mode.editAddress.c_str());
            return StoreResult::Gone;
        }
    }
    if (!stored) {
        ReportToOperator("account " + record.EmailAddress + " could not be stored");
        return StoreResult::Refused;
    }
    return StoreResult::Stored;
}
