#include "imap_session_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"
#include "net/job_pool.h"
#include "services/login_failures.h"
#include "services/service_imap.h"
#include "store/data_mail.h"

namespace fs = std::filesystem;

CImapTestClient::CImapTestClient(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

CImapTestClient::~CImapTestClient() {
    if (m_fd >= 0) ::close(m_fd);
}

void CImapTestClient::Send(const std::string& bytes) {
    size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string CImapTestClient::Line() {
    for (;;) {
        size_t lf = m_pending.find('\n');
        if (lf != std::string::npos) {
            std::string line = m_pending.substr(0, lf + 1);
            m_pending.erase(0, lf + 1);
            return line;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (m_fd < 0 || ::poll(&p, 1, 5000) <= 0) return "";
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return "";
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

std::vector<std::string> CImapTestClient::Command(const std::string& line) {
    Send(line + "\r\n");
    std::string tag = line.substr(0, line.find(' ')) + " ";
    std::vector<std::string> lines;
    for (;;) {
        std::string l = Line();
        if (l.empty()) break;
        lines.push_back(l);
        if (l.compare(0, tag.size(), tag) == 0) break;
    }
    return lines;
}

bool CImapTestClient::ClosedSilently() {
    if (!m_pending.empty()) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (m_fd < 0 || ::poll(&p, 1, 5000) <= 0) return false;
    char c;
    return ::recv(m_fd, &c, 1, 0) == 0;
}

namespace {

int g_port = 0;

CDataBasic* const kObjects[] = {&theDataLog,  &theDataSystem,          &theDataPop3Uidl,
                                &theDataMail, &theDataExternalAccount, &theDataLocalAccount};

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Starts the pool and the IMAP server once for the whole test program.
class ImapServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        SetTimeLimitsForTest(5, 5000, 5000, 2000);
        SetLoginFailureDelayForTest(20);
        theJobPool.Start();
        for (int attempt = 0; attempt < 20 && !theServiceIMAP.IsRunning(); ++attempt)
            theServiceIMAP.Start(FreePort());
        g_port = theServiceIMAP.ListeningPort();
    }
    void TearDown() override {
        theServiceIMAP.Stop();
        theJobPool.Stop();
        ResetTimeLimits();
        ResetLoginFailureDelay();
    }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ImapServerEnvironment);

}  // namespace

void ImapSessionTest::SetUp() {
    ASSERT_NE(g_port, 0) << "the IMAP server did not start";
    m_port = g_port;
    std::string tmpl = (fs::temp_directory_path() / "quill-imap-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_home = tmpl;
    for (CDataBasic* object : kObjects) object->UseProgramFolder(m_home);
    for (CDataBasic* object : kObjects) object->Open();
    LocalAccountInfo alice;
    alice.EmailAddress = "alice@quill.test";
    alice.LoginPassword = "secret";
    alice.UserName = "Alice";
    ASSERT_TRUE(theDataLocalAccount.AddAccount(alice));
    LocalAccountInfo bob;
    bob.EmailAddress = "bob@quill.test";
    bob.LoginPassword = "hunter2";
    bob.UserName = "Bob";
    ASSERT_TRUE(theDataLocalAccount.AddAccount(bob));
    ASSERT_TRUE(fs::is_directory(Account() + "/Archive/Sents"));
}

void ImapSessionTest::TearDown() {
    std::error_code ec;
    if (!m_home.empty()) fs::remove_all(m_home, ec);
}

std::string ImapSessionTest::Account(const std::string& address) const {
    return MailRoot() + "/" + address;
}

void ImapSessionTest::WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

bool ImapSessionTest::Exists(const std::string& path) const { return fs::exists(path); }

std::vector<std::string> ImapSessionTest::Names(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<CImapTestClient> ImapSessionTest::Connect(const std::string& user) {
    auto client = std::make_unique<CImapTestClient>(m_port);
    EXPECT_EQ(client->Line(), "* OK QMIMAP\r\n");
    if (user == "alice") EXPECT_EQ(client->Command("L1 LOGIN alice@quill.test secret").back(), "L1 OK LOGIN completed\r\n");
    if (user == "bob") EXPECT_EQ(client->Command("L1 LOGIN bob@quill.test hunter2").back(), "L1 OK LOGIN completed\r\n");
    return client;
}
