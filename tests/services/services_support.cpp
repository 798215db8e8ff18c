/*
 * Runs the shared servers and helpers for the service tests. A global gtest environment starts the
 * job pool once and then the POP3 and SMTP servers on free ports with short limits, and it records
 * their ports. ServicesTest stops a test early if either port is still zero, and its client
 * helpers connect and check each greeting. CScriptedProvider answers from a loopback peer thread,
 * which reads lines, records commands and DATA bytes under one lock and replies from the script;
 * Commands and Data return copies taken under that lock.
 */
#include "services_support.h"

#include "loopback.h"

#include "services/smtp/smtp_trace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "net/job_pool.h"
#include "net/service_basic.h"
#include "services/login_failures.h"
#include "services/pop3/service_pop3.h"
#include "services/smtp/service_smtp.h"
#include "store/data_mail.h"
#include "line_limits.h"

namespace {

// These stay 0 when a server fails to start, and ServicesTest::SetUp checks for that.
int g_pop3Port = 0, g_smtpPort = 0;

// Starts the pool and both servers once for the whole test program, with short time limits.
class ServersEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ServiceLimits limits = WithLineLimits(3, 2000, 2000);
        limits.loginFailureDelayMs = kTestLoginDelayMs;
        SetServiceLimitsForTest(limits);
        theJobPool.Start();
        // Each server is tried on up to 20 fresh free ports, which covers a port being taken
        // between FreePort and Start.
        for (int i = 0; i < 20 && !theServicePOP3.IsRunning(); ++i) theServicePOP3.Start(FreePort());
        for (int i = 0; i < 20 && !theServiceSMTP.IsRunning(); ++i) theServiceSMTP.Start(FreePort());
        g_pop3Port = theServicePOP3.ListeningPort();
        g_smtpPort = theServiceSMTP.ListeningPort();
    }
    void TearDown() override {
        theServicePOP3.Stop();
        theServiceSMTP.Stop();
        theJobPool.Stop();
        ResetServiceLimits();
    }
};
// Registering during static initialisation makes gtest run SetUp before the first test and
// TearDown after the last; gtest owns the environment object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

}  // namespace

std::string Base64(const std::string& text) {
    char out[1024];
    CServiceBasic::EncodeBase64(text.data(), static_cast<unsigned>(text.size()), out, sizeof out);
    return out;
}

// --- CScriptedProvider ------------------------------------------------------------------------

CScriptedProvider::CScriptedProvider(std::string greeting, Script script, std::string endOfData)
    : m_greeting(std::move(greeting)),
      m_endOfData(std::move(endOfData)),
      m_script(std::move(script)),
      m_peer([this](int fd) { Serve(fd); }, 0) {}

std::vector<std::string> CScriptedProvider::Commands() {
    // The lock is needed because the Serve thread may append while the test reads; the caller gets
    // a copy.
    std::lock_guard<std::mutex> g(m_lock);
    return m_commands;
}

std::string CScriptedProvider::Data() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_data;
}

void CScriptedProvider::Serve(int fd) {
    auto send = [fd](const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); };
    send(m_greeting);
    std::string pending;
    bool inData = false;
    // Waiting in slices of 100 ms lets the loop notice Stopping; a recv that returns 0 or an error
    // ends the session.
    while (!m_peer.Stopping()) {
        // Every whole line already buffered is handled before any more is read.
        size_t lf = pending.find('\n');
        if (lf == std::string::npos) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 100) <= 0) continue;
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            continue;
        }
        std::string line = pending.substr(0, lf + 1);
        pending.erase(0, lf + 1);
        if (inData) {
            // Only an exact ".\r\n" ends the data, and data lines are kept with their line ends
            // and any leading dots as received.
            if (line == ".\r\n") {
                inData = false;
                send(m_endOfData);
            } else {
                std::lock_guard<std::mutex> g(m_lock);
                m_data += line;
            }
            continue;
        }
        // The trailing CR and LF are removed, so the script and Commands see the bare command.
        std::string command = line.substr(0, line.find_last_not_of("\r\n") + 1);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_commands.push_back(command);
        }
        std::string reply = m_script(command);
        // Any reply that starts with 354 switches to data mode, so the following lines are stored
        // instead of going to the script.
        if (reply.rfind("354", 0) == 0) inData = true;
        if (!reply.empty()) send(reply);
    }
}

// --- ServicesTest -----------------------------------------------------------------------------

void ServicesTest::SetUp() {
    // These assertions stop the test before the account setup runs.
    ASSERT_NE(g_pop3Port, 0) << "the POP3 server did not start";
    ASSERT_NE(g_smtpPort, 0) << "the SMTP server did not start";
    ASSERT_NO_FATAL_FAILURE(MailAccountsTest::SetUp());
}

void ServicesTest::SetProvider(int port, int auth, const std::string& server, int enabled) {
    ExternalAccountInfo ext;
    ASSERT_TRUE(theDataExternalAccount.GetAccount("ext@provider.test", ext));
    ext.SmtpPort = port;
    ext.SmtpAuth = auth;
    ext.SmtpServerAddress = server;
    ext.Enabled = enabled;
    ASSERT_TRUE(theDataExternalAccount.UpdateAccount("ext@provider.test", ext));
}

std::unique_ptr<CLineClient> ServicesTest::Pop3() {
    auto c = std::make_unique<CLineClient>(g_pop3Port);
    EXPECT_EQ(c->Line(), "+OK pop3 ready\r\n");
    return c;
}

std::unique_ptr<CLineClient> ServicesTest::Smtp() {
    auto c = std::make_unique<CLineClient>(g_smtpPort);
    EXPECT_EQ(c->Line(), "220 smtp ready\r\n");
    return c;
}

std::unique_ptr<CLineClient> ServicesTest::SmtpLoggedIn(const std::string& user, const std::string& password) {
    auto c = Smtp();
    // The EHLO reply has three lines: Ask returns the first, and the two Line calls read the rest.
    EXPECT_EQ(c->Ask("EHLO client"), "250-" + SmtpHostName() + " hello client\r\n");
    EXPECT_EQ(c->Line(), "250-AUTH=LOGIN\r\n");
    EXPECT_EQ(c->Line(), "250 AUTH LOGIN\r\n");
    EXPECT_EQ(c->Ask("AUTH LOGIN"), "334 VXNlcm5hbWU6\r\n");
    EXPECT_EQ(c->Ask(Base64(user)), "334 UGFzc3dvcmQ6\r\n");
    EXPECT_EQ(c->Ask(Base64(password)), "235 OK\r\n");
    return c;
}
