#pragma once
// The data objects of a program folder for the tests and tools of the tests: pointing them at a
// folder, opening them in the start-up order, adding a local account. Header-only.

#include <string>

#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"
#include "store/data_mail.h"

// The data objects in the start-up order.
inline CDataBasic* const kDataObjects[] = {&theDataLog,  &theDataSystem,          &theDataPop3Uidl,
                                           &theDataMail, &theDataExternalAccount, &theDataLocalAccount};

// Points every data object at the folder; this closes their connections.
inline void PointDataObjects(const std::string& folder) {
    for (CDataBasic* object : kDataObjects) object->UseProgramFolder(folder);
}

// Opens the data objects in the start-up order, the mail store (its mail root) only with
// mailStore; whether every one opened.
inline bool OpenDataObjects(bool mailStore) {
    bool ok = true;
    for (CDataBasic* object : kDataObjects) {
        if (object != &theDataMail || mailStore) ok = object->Open() && ok;
    }
    return ok;
}

// Adds a local account to the open data objects; whether it was stored.
inline bool AddLocalAccount(const std::string& address, const std::string& password, const std::string& name,
                            const std::string& external = "", int enabled = 1) {
    LocalAccountInfo info;
    info.EmailAddress = address;
    info.LoginPassword = password;
    info.UserName = name;
    info.ExternalEmailAddress = external;
    info.Enabled = enabled;
    return theDataLocalAccount.AddAccount(info);
}
