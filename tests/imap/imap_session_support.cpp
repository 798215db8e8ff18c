/*
 * Implements the IMAP session fixture. A global test environment starts the job pool and
 * theServiceIMAP once per test program and publishes the port in g_port. Each test's SetUp then
 * builds a fresh data folder through DataFolderTest, opens the mail data and adds the two
 * accounts. The file helpers work directly on that folder, and Connect opens a raw client on the
 * shared port.
 */
#include "imap_session_support.h"

#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "net/job_pool.h"
#include "services/login_failures.h"
#include "services/imap/service_imap.h"
#include "line_limits.h"

namespace fs = std::filesystem;

namespace {

// Stays 0 if the service never started listening; every test's SetUp then fails on it.
int g_port = 0;

// Starts the pool and the IMAP server once for the whole test program.
class ImapServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The limits are installed before the pool and the service start, and are reset only after
        // both have stopped.
        ServiceLimits limits = WithLineLimits(5, 5000, 2000);
        limits.loginFailureDelayMs = 20;
        SetServiceLimitsForTest(limits);
        theJobPool.Start();
        // Start is retried with a fresh FreePort up to 20 times, and stops as soon as the service
        // reports running.
        for (int attempt = 0; attempt < 20 && !theServiceIMAP.IsRunning(); ++attempt) theServiceIMAP.Start(FreePort());
        g_port = theServiceIMAP.ListeningPort();
    }
    // Stops in the reverse order of SetUp.
    void TearDown() override {
        theServiceIMAP.Stop();
        theJobPool.Stop();
        ResetServiceLimits();
    }
};

// gtest takes ownership of the environment; registering it during static initialisation makes it
// run around all tests.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ImapServerEnvironment);

}  // namespace

// The base SetUp must create the folder before the mail data is opened and accounts are added. The
// final check confirms that adding an account created its standard folders.
void ImapSessionTest::SetUp() {
    ASSERT_NE(g_port, 0) << "the IMAP server did not start";
    m_port = g_port;
    ASSERT_NO_FATAL_FAILURE(DataFolderTest::SetUp());
    theDataMail.Open();
    ASSERT_TRUE(AddLocalAccount("alice@quill.test", "secret", "Alice"));
    ASSERT_TRUE(AddLocalAccount("bob@quill.test", "hunter2", "Bob"));
    ASSERT_TRUE(fs::is_directory(Account() + "/Archive/Sents"));
}

std::string ImapSessionTest::Account(const std::string& address) const { return MailRoot() + "/" + address; }

void ImapSessionTest::WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    // An existing file is overwritten, and missing parent folders are created first.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool ImapSessionTest::Exists(const std::string& path) const { return fs::exists(path); }

std::vector<std::string> ImapSessionTest::Names(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload turns a missing folder into an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Only "alice" and "bob" are logged in; any other user, including the default empty one, gets a
// client that has only read the greeting.
std::unique_ptr<CImapTestClient> ImapSessionTest::Connect(const std::string& user) {
    auto client = std::make_unique<CImapTestClient>(m_port);
    EXPECT_EQ(client->Line(), "* OK QMIMAP\r\n");
    const char* password = user == "alice" ? "secret" : user == "bob" ? "hunter2" : nullptr;
    if (password) {
        EXPECT_EQ(client->Command("L1 LOGIN " + user + "@quill.test " + password).back(), "L1 OK LOGIN completed\r\n");
    }
    return client;
}
