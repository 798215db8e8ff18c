#pragma once
// A program folder for the tests: the data objects pointed at a temporary folder and opened in
// the start-up order, so that each test (or test program) has its own db.mdb, log/ and mail/.
// Header-only, so that test programs that link no support library can use it too.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"
#include "store/data_mail.h"
#include "temp_folder.h"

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

// Each test in its own program folder with the data objects open; the mail store is opened by the
// tests that use it.
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::make_unique<CTempFolder>("quill-data");
        m_home = m_folder->Path();
        ASSERT_FALSE(m_home.empty());
        PointAll(m_home);
        OpenAll();
    }

    void TearDown() override {
        theDataLog.SetClock(nullptr);
        PointAll(m_home);  // closes every connection
        m_folder.reset();
    }

    static void PointAll(const std::string& folder) { PointDataObjects(folder); }
    static bool OpenAll() { return OpenDataObjects(false); }

    // Closes the connections and opens them again on the same folder: a later start.
    static bool Restart(const std::string& folder) {
        PointAll(folder);
        return OpenAll();
    }

    std::string Mail(const std::string& relative) const { return m_home + "/mail/" + relative; }

    std::unique_ptr<CTempFolder> m_folder;
    std::string m_home;
};
