// The INI file that holds an account's message counter.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/ini_file.h"
#include "temp_folder.h"

namespace {

TEST(IniFile, NamesIgnoreCaseAndSaveRoundTrips) {
    CTempFolder temp("quill-ini");
    ASSERT_FALSE(temp.Path().empty());
    std::string path = temp.Path() + "/config.ini";
    CIniFile ini;
    // Load fails while the file does not yet exist.
    EXPECT_FALSE(ini.Load(path));
    std::ofstream(path) << "; counter\n[userinfo]\nMAXID = 41 \n[Other]\nKey=a=b\n";
    ASSERT_TRUE(ini.Load(path));
    long long value = 0;
    EXPECT_TRUE(ini.GetInt("UserInfo", "MaxID", value));
    EXPECT_EQ(value, 41);
    EXPECT_EQ(ini.GetString("other", "key"), "a=b");
    // Setting an existing key is matched regardless of case, so the line "MAXID" is rewritten
    // instead of a new key being added.
    ini.SetString("UserInfo", "MaxID", "42");
    ini.SetString("New", "K", "v");
    ASSERT_TRUE(ini.Save(path));
    CIniFile again;
    ASSERT_TRUE(again.Load(path));
    // The comment line is gone after the save, the stored spellings are kept and lines end with
    // CRLF.
    EXPECT_EQ(again.Text(), "[userinfo]\r\nMAXID=42\r\n[Other]\r\nKey=a=b\r\n[New]\r\nK=v\r\n");
    // Each value goes into a new CIniFile, so no earlier value can satisfy GetInt.
    for (const char* bad : {"", "12x", "x", "99999999999999999999"}) {
        CIniFile broken;
        broken.SetString("UserInfo", "MaxID", bad);
        EXPECT_FALSE(broken.GetInt("UserInfo", "MaxID", value)) << bad;
    }
}

}  // namespace
