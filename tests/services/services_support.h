#pragma once
// Loopback fixture of the POP3 and SMTP tests: the program folder with its local accounts of
// tests/support/mail_accounts.h, theServicePOP3 and theServiceSMTP listening on free ports, the
// raw line client of tests/support, and a scripted SMTP provider for the relay.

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
#include "mail_accounts.h"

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

class ServicesTest : public MailAccountsTest {
protected:
    void SetUp() override;

    // Points the external account of alice at a provider on 127.0.0.1.
    void SetProvider(int port, int auth = 1, const std::string& server = "127.0.0.1", int enabled = 1);

    std::unique_ptr<CLineClient> Pop3();
    std::unique_ptr<CLineClient> Smtp();
    // An SMTP client logged in as `user` that has said EHLO.
    std::unique_ptr<CLineClient> SmtpLoggedIn(const std::string& user, const std::string& password);
};

std::string Base64(const std::string& text);
