#pragma once
// A program folder for the tests: the data objects pointed at a temporary folder and opened in
// the start-up order, so that each test (or test program) has its own db.mdb, log/ and mail/.
// Header-only, so that test programs that link no support library can use it too.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data_objects.h"
#include "temp_folder.h"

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
