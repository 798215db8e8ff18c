#pragma once
// Loopback fixture of the POP3 and SMTP tests: a temporary program folder with local accounts
// (alice "apw" bound to ext@provider.test, bob "bpw", carol disabled, dave "dpw" unbound),
// theServicePOP3 and theServiceSMTP listening on free ports, the raw line client of tests/support, and a scripted
// SMTP provider for the relay.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line_client.h"
#include "loopback_peer.h"
#include "program_folder.h"

// The pause before a refused login is answered, shortened for these tests.
constexpr int kTestLoginDelayMs = 150;

// An SMTP provider that answers each command from a script: `greeting` first, then for each
// received line the reply the script gives (empty: no reply). Lines after DATA's 354 up to the
// end-of-data line are kept in `data`.
class CScriptedProvider {
public:
    using Script = std::function<std::string(const std::string& line)>;
    CScriptedProvider(std::string greeting, Script script, std::string endOfData = "250 queued\r\n");
    int Port() const { return m_peer.Port(); }
    std::vector<std::string> Commands();  // the command lines received, CR LF removed
    std::string Data();                   // the message bytes received, end line excluded

private:
    void Serve(int fd);
    std::string m_greeting, m_endOfData;
    Script m_script;
    std::mutex m_lock;
    std::vector<std::string> m_commands;
    std::string m_data;
    CLoopbackPeer m_peer;  // last: its thread ends before the rest goes
};

class ServicesTest : public DataFolderTest {
protected:
    void SetUp() override;

    std::string MailRoot() const { return m_home + "/mail"; }
    // The path of a folder of an account ("inbox", "archive/inbox", ...), found without case.
    std::string Folder(const std::string& address, const std::string& folder) const;
    // Sorted .eml names of a folder.
    std::vector<std::string> Names(const std::string& address, const std::string& folder) const;
    std::string ReadFile(const std::string& path) const;
    void WriteFile(const std::string& path, const std::string& bytes) const;
    // Puts a message file into an inbox with a modification time `age` seconds in the past.
    void PutInbox(const std::string& address, const std::string& name, const std::string& bytes, int age = 0);
    // The rows of today's activity log as "source|dest|cmd".
    std::vector<std::string> LogRows() const;
    // Points the external account of alice at a provider on 127.0.0.1.
    void SetProvider(int port, int auth = 1, const std::string& server = "127.0.0.1", int enabled = 1);

    std::unique_ptr<CLineClient> Pop3();
    std::unique_ptr<CLineClient> Smtp();
    // An SMTP client logged in as `user` that has said EHLO.
    std::unique_ptr<CLineClient> SmtpLoggedIn(const std::string& user, const std::string& password);
};

std::string Base64(const std::string& text);
