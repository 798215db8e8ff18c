#include "services_support.h"

#include "services/smtp_trace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"
#include "net/job_pool.h"
#include "net/service_basic.h"
#include "platform/mail_path.h"
#include "services/login_failures.h"
#include "services/service_pop3.h"
#include "services/service_smtp.h"
#include "store/data_mail.h"

namespace fs = std::filesystem;

namespace {

int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ListenLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int FreePort() {
    int port = 0;
    ::close(ListenLoopback(port));
    return port;
}

CDataBasic* const kObjects[] = {&theDataLog,  &theDataSystem,          &theDataPop3Uidl,
                                &theDataMail, &theDataExternalAccount, &theDataLocalAccount};

int g_pop3Port = 0, g_smtpPort = 0;

// Starts the pool and both servers once for the whole test program, with short time limits.
class ServersEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        SetTimeLimitsForTest(3, 2000, 2000, 2000);
        SetLoginFailureDelayForTest(kTestLoginDelayMs);
        theJobPool.Start();
        for (int i = 0; i < 20 && !theServicePOP3.IsRunning(); ++i) theServicePOP3.Start(FreePort());
        for (int i = 0; i < 20 && !theServiceSMTP.IsRunning(); ++i) theServiceSMTP.Start(FreePort());
        g_pop3Port = theServicePOP3.ListeningPort();
        g_smtpPort = theServiceSMTP.ListeningPort();
    }
    void TearDown() override {
        theServicePOP3.Stop();
        theServiceSMTP.Stop();
        theJobPool.Stop();
        ResetTimeLimits();
        ResetLoginFailureDelay();
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

}  // namespace

std::string Base64(const std::string& text) {
    char out[1024];
    CServiceBasic::EncodeBase64(text.data(), static_cast<unsigned>(text.size()), out, sizeof out);
    return out;
}

// --- CLineClient ------------------------------------------------------------------------------

CLineClient::CLineClient(int port) : m_fd(ConnectLoopback(port)) {}

CLineClient::~CLineClient() { Close(); }

void CLineClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void CLineClient::Send(const std::string& bytes) {
    size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string CLineClient::Line() {
    for (;;) {
        size_t lf = m_pending.find('\n');
        if (lf != std::string::npos) {
            std::string line = m_pending.substr(0, lf + 1);
            m_pending.erase(0, lf + 1);
            return line;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (m_fd < 0 || ::poll(&p, 1, 5000) <= 0) return "";
        char buf[65536];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return "";
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

std::string CLineClient::Ask(const std::string& line) {
    Send(line + "\r\n");
    return Line();
}

std::string CLineClient::Multi() {
    std::string all;
    for (;;) {
        size_t end = m_pending.find("\r\n.\r\n");
        if (end != std::string::npos || (m_pending.rfind(".\r\n", 0) == 0 && all.empty())) {
            size_t cut = end != std::string::npos ? end + 5 : 3;
            all += m_pending.substr(0, cut);
            m_pending.erase(0, cut);
            return all;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (m_fd < 0 || ::poll(&p, 1, 5000) <= 0) return all + m_pending;
        char buf[65536];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return all + m_pending;
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

bool CLineClient::Closed() {
    if (!m_pending.empty()) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (m_fd < 0 || ::poll(&p, 1, 5000) <= 0) return false;
    char c;
    return ::recv(m_fd, &c, 1, 0) <= 0;  // an orderly close, or a reset after our last line
}

bool CLineClient::ClosedWithin(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        m_pending.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// --- CScriptedProvider ------------------------------------------------------------------------

CScriptedProvider::CScriptedProvider(std::string greeting, Script script, std::string endOfData)
    : m_greeting(std::move(greeting)), m_endOfData(std::move(endOfData)), m_script(std::move(script)) {
    m_listen = ListenLoopback(m_port);
    m_thread = std::thread([this] { Serve(); });
}

CScriptedProvider::~CScriptedProvider() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

std::vector<std::string> CScriptedProvider::Commands() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_commands;
}

std::string CScriptedProvider::Data() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_data;
}

void CScriptedProvider::Serve() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) continue;
        auto send = [fd](const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); };
        send(m_greeting);
        std::string pending;
        bool inData = false;
        while (!m_stop) {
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
                if (line == ".\r\n") {
                    inData = false;
                    send(m_endOfData);
                } else {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_data += line;
                }
                continue;
            }
            std::string command = line.substr(0, line.find_last_not_of("\r\n") + 1);
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_commands.push_back(command);
            }
            std::string reply = m_script(command);
            if (reply.rfind("354", 0) == 0) inData = true;
            if (!reply.empty()) send(reply);
        }
        ::close(fd);
    }
}

// --- ServicesTest -----------------------------------------------------------------------------

void ServicesTest::SetUp() {
    ASSERT_NE(g_pop3Port, 0) << "the POP3 server did not start";
    ASSERT_NE(g_smtpPort, 0) << "the SMTP server did not start";
    std::string tmpl = (fs::temp_directory_path() / "quill-svc-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_home = tmpl;
    for (CDataBasic* object : kObjects) object->UseProgramFolder(m_home);
    for (CDataBasic* object : kObjects) object->Open();

    ExternalAccountInfo ext;
    ext.EmailAddress = "ext@provider.test";
    ext.LoginUsername = "extuser";
    ext.LoginPassword = "extpw";
    ext.SmtpServerAddress = "127.0.0.1";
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
    for (const auto& a : accounts) {
        LocalAccountInfo info;
        info.EmailAddress = a.address;
        info.LoginPassword = a.password;
        info.UserName = a.name;
        info.ExternalEmailAddress = a.external;
        info.Enabled = a.enabled;
        ASSERT_TRUE(theDataLocalAccount.AddAccount(info));
    }
}

void ServicesTest::TearDown() {
    // Sessions of this test may still be ending; their files go with the folder.
    for (CDataBasic* object : kObjects) object->UseProgramFolder(m_home);
    fs::remove_all(m_home);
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

std::string ServicesTest::Folder(const std::string& address, const std::string& folder) const {
    std::vector<std::string> parts{address};
    for (const std::string& p : SplitFolderText(folder)) parts.push_back(p);
    return ResolveMailFolder(MailRoot(), parts);
}

std::vector<std::string> ServicesTest::Names(const std::string& address, const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folder(address, folder), ec))
        if (e.path().extension() == ".eml") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return MessageNumberOf(a) < MessageNumberOf(b);
    });
    return names;
}

std::string ServicesTest::ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void ServicesTest::WriteFile(const std::string& path, const std::string& bytes) const {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void ServicesTest::PutInbox(const std::string& address, const std::string& name, const std::string& bytes, int age) {
    std::string path = Folder(address, "inbox") + "/" + name;
    WriteFile(path, bytes);
    auto t = fs::file_time_type::clock::now() - std::chrono::seconds(age);
    fs::last_write_time(path, t);
}

std::vector<std::string> ServicesTest::LogRows() const {
    std::vector<LogEntry> entries;
    theDataLog.ReadTodayLog(entries);
    std::vector<std::string> rows;
    for (const LogEntry& e : entries) rows.push_back(e.logsource + "|" + e.logdest + "|" + e.logcmd);
    return rows;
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
    EXPECT_EQ(c->Ask("EHLO client"), "250-" + SmtpHostName() + " hello client\r\n");
    EXPECT_EQ(c->Line(), "250-AUTH=LOGIN\r\n");
    EXPECT_EQ(c->Line(), "250 AUTH LOGIN\r\n");
    EXPECT_EQ(c->Ask("AUTH LOGIN"), "334 VXNlcm5hbWU6\r\n");
    EXPECT_EQ(c->Ask(Base64(user)), "334 UGFzc3dvcmQ6\r\n");
    EXPECT_EQ(c->Ask(Base64(password)), "235 OK\r\n");
    return c;
}
