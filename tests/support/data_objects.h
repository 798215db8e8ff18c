#pragma once
// The data objects of a program folder for the tests and tools of the tests: pointing them at a
// folder, opening them in the start-up order, the accounts the tests write. Header-only.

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

// A local account as the tests write it: the fields not given keep their defaults.
inline LocalAccountInfo LocalAccount(const std::string& address, const std::string& password, const std::string& name,
                                     const std::string& external = "", int enabled = 1) {
    LocalAccountInfo info;
    info.EmailAddress = address;
    info.LoginPassword = password;
    info.UserName = name;
    info.ExternalEmailAddress = external;
    info.Enabled = enabled;
    return info;
}

// Adds a local account to the open data objects; whether it was stored.
inline bool AddLocalAccount(const std::string& address, const std::string& password, const std::string& name,
                            const std::string& external = "", int enabled = 1) {
    return theDataLocalAccount.AddAccount(LocalAccount(address, password, name, external, enabled));
}

// An external account with its login and servers; ports, SSL and SMTP AUTH keep their defaults
// (110, 25, plain, AUTH on) for the tests to change.
inline ExternalAccountInfo ExternalAccount(const std::string& address, const std::string& user,
                                           const std::string& password, const std::string& pop3Server,
                                           const std::string& smtpServer) {
    ExternalAccountInfo info;
    info.EmailAddress = address;
    info.LoginUsername = user;
    info.LoginPassword = password;
    info.Pop3ServerAddress = pop3Server;
    info.SmtpServerAddress = smtpServer;
    return info;
}
