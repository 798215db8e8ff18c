#pragma once
// A temporary program folder for the data objects: each test gets its own db.mdb, log/ and mail/.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quill-data-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
        PointAll(m_home);
        OpenAll();
    }

    void TearDown() override {
        theDataLog.SetClock(nullptr);
        PointAll(m_home);  // closes every connection
        std::filesystem::remove_all(m_home);
    }

    static void PointAll(const std::string& folder) {
        theDataLog.UseProgramFolder(folder);
        theDataSystem.UseProgramFolder(folder);
        theDataPop3Uidl.UseProgramFolder(folder);
        theDataExternalAccount.UseProgramFolder(folder);
        theDataLocalAccount.UseProgramFolder(folder);
    }

    // The start-up order of the data objects (the mail store is opened by its own tests).
    static bool OpenAll() {
        bool ok = theDataLog.Open();
        ok = theDataSystem.Open() && ok;
        ok = theDataPop3Uidl.Open() && ok;
        ok = theDataExternalAccount.Open() && ok;
        ok = theDataLocalAccount.Open() && ok;
        return ok;
    }

    // Closes the connections and opens them again on the same folder: a later start.
    static bool Restart(const std::string& folder) {
        PointAll(folder);
        return OpenAll();
    }

    std::string Mail(const std::string& relative) const { return m_home + "/mail/" + relative; }

    std::string m_home;
};
