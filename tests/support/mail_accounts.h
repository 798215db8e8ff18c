#pragma once
// A program folder with the mail store open and four local accounts (alice "apw" bound to
// ext@provider.test, bob "bpw", carol disabled, dave "dpw" unbound), and the helpers that read
// and write their folders and the activity log. Header-only, as program_folder.h.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mail_path.h"
#include "program_folder.h"
#include "store/data_mail.h"
#include "store/message_file.h"

class MailAccountsTest : public DataFolderTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DataFolderTest::SetUp());
        theDataMail.Open();

        ExternalAccountInfo ext = ExternalAccount("ext@provider.test", "extuser", "extpw", "", "127.0.0.1");
        ext.SmtpPort = 1;
        ASSERT_TRUE(theDataExternalAccount.AddAccount(ext));
        struct {
            const char* address;
            const char* password;
            const char* name;
            const char* external;
            int enabled;
        } accounts[] = {{"alice@quill.test", "apw", "Alice", "ext@provider.test", 1},
                        {"bob@quill.test", "bpw", "Bob", "", 1},
                        {"carol@quill.test", "cpw", "Carol", "", 0},
                        {"dave@quill.test", "dpw", "Dave", "", 1}};
        for (const auto& a : accounts)
            ASSERT_TRUE(AddLocalAccount(a.address, a.password, a.name, a.external, a.enabled));
    }

    std::string MailRoot() const { return m_home + "/mail"; }
    // The path of a folder of an account ("inbox", "archive/inbox", ...), found without case.
    std::string Folder(const std::string& address, const std::string& folder) const {
        std::vector<std::string> parts{address};
        for (const std::string& p : SplitFolderText(folder)) parts.push_back(p);
        return ResolveMailFolder(MailRoot(), parts);
    }
    // Sorted .eml names of a folder.
    std::vector<std::string> Names(const std::string& address, const std::string& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Folder(address, folder), ec))
            if (e.path().extension() == ".eml") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return MessageNumberOf(a) < MessageNumberOf(b); });
        return names;
    }
    std::string ReadFile(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteFile(const std::string& path, const std::string& bytes) const {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    // Puts a message file into an inbox with a modification time `age` seconds in the past.
    void PutInbox(const std::string& address, const std::string& name, const std::string& bytes, int age = 0) {
        std::string path = Folder(address, "inbox") + "/" + name;
        WriteFile(path, bytes);
        auto t = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age);
        std::filesystem::last_write_time(path, t);
    }
    // The rows of today's activity log as "source|dest|cmd".
    std::vector<std::string> LogRows() const {
        std::vector<LogEntry> entries;
        theDataLog.ReadTodayLog(entries);
        std::vector<std::string> rows;
        for (const LogEntry& e : entries) rows.push_back(e.logsource + "|" + e.logdest + "|" + e.logcmd);
        return rows;
    }
};
