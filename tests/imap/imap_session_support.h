#pragma once
// Loopback fixture of the IMAP session tests: a temporary program folder with the accounts
// alice@quill.test ("secret") and bob@quill.test ("hunter2"), theServiceIMAP listening on a free
// port, and a raw client that sees the exact bytes of every reply.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "line_client.h"
#include "program_folder.h"

// The raw client of the session tests (tests/support/line_client.h).
using CImapTestClient = CLineClient;

class ImapSessionTest : public DataFolderTest {
protected:
    void SetUp() override;

    // Mail root, an account folder and a file below it.
    std::string MailRoot() const { return m_home + "/mail"; }
    std::string Account(const std::string& address = "alice@quill.test") const;
    void WriteFile(const std::string& path, const std::string& bytes = "Subject: x\r\n\r\nbody\r\n");
    bool Exists(const std::string& path) const;
    std::vector<std::string> Names(const std::string& folder) const;  // sorted
    // A connected client that has read the greeting and, with a user, logged in.
    std::unique_ptr<CImapTestClient> Connect(const std::string& user = "");

    int m_port = 0;
};
