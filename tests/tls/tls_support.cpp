/*
 * Builds the shared environment of the TLS tests. TheTestCa runs testca.py once into a temporary
 * folder, takes the login from the client certificate's common name and points SSL_CERT_FILE at
 * the CA. UseClientCert, TlsPeer and CrlServer all call it first and use its files. Temporary
 * folders stay in one mutex-guarded list until the program ends. TlsPeer serves connections on its
 * own thread and records each Accept's outcome for the test to read after Join, while CrlServer
 * answers HTTP requests for the CA's revocation list.
 */
#include "tls_support.h"

#include "loopback.h"
#include "temp_folder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folders of MakeTempDir, removed when the program ends.
struct TempDirs {
    std::mutex lock;
    // The owning pointers keep each CTempFolder alive until this static object is destroyed at
    // program exit; the mutex guards the vector.
    std::vector<std::unique_ptr<CTempFolder>> dirs;
};
TempDirs theTempDirs;

// A listener on 127.0.0.1 (port 0: one the system picks); its port goes to *boundPort.
int ListenOn(int port, int* boundPort) {
    // Throws instead of returning an error, so a failed listen ends the set-up at once.
    int fd = ListenLoopback(port, 8);
    if (fd < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    *boundPort = port;
    return fd;
}

// Returns an empty string when the file cannot be opened or holds no PEM certificate. The zeroed
// 256-byte buffer cuts the name at 255 bytes and leaves it empty if the lookup fails.
std::string CommonNameOf(const std::string& certPath) {
    BIO* bio = BIO_new_file(certPath.c_str(), "r");
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    std::string name;
    if (cert) {
        char text[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, text, sizeof text);
        name = text;
        X509_free(cert);
    }
    return name;
}

}  // namespace

std::string MakeTempDir(const char* tag) {
    auto folder = std::make_unique<CTempFolder>(std::string("quill-tls-") + tag);
    // An empty path is how a failed mkdtemp shows up here.
    if (folder->Path().empty()) throw std::runtime_error("mkdtemp failed");
    std::lock_guard<std::mutex> guard(theTempDirs.lock);
    theTempDirs.dirs.push_back(std::move(folder));
    return theTempDirs.dirs.back()->Path();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A missing file gives an empty string rather than an error.
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

const TestCa& TheTestCa() {
    // The lambda runs once, on the first call, under the language's thread-safe static
    // initialisation.
    static TestCa ca = [] {
        TestCa c;
        c.dir = MakeTempDir("ca");
        // The descriptor is closed at once. Only the number ListenOn wrote into crlPort is kept;
        // it is passed to testca.py and later used by CrlServer.
        int fd = ListenOn(0, &c.crlPort);
        close(fd);
        const char* source = getenv("QUILL_TEST_SOURCE");
        // Without QUILL_TEST_SOURCE, the tests folder is taken as two levels above this source
        // file's compile-time path.
        std::string tests = source ? source : fs::path(__FILE__).parent_path().parent_path().string();
        std::string command = "/usr/bin/python3 '" + tests + "/peers/testca.py' '" + c.dir + "' --crl-port " +
                              std::to_string(c.crlPort) + " >/dev/null";
        // Any non-zero exit status from the script throws.
        if (system(command.c_str()) != 0) throw std::runtime_error("testca.py failed");
        c.login = CommonNameOf(c.Cert("client"));
        // OpenSSL's default trust then holds only the test root, and unsetting SSL_CERT_DIR keeps
        // a directory of other roots from adding to it.
        setenv("SSL_CERT_FILE", c.Cert("ca").c_str(), 1);
        unsetenv("SSL_CERT_DIR");
        return c;
    }();
    return ca;
}

std::string TestCa::Folder(const std::string& name) const {
    std::string folder = dir + "/only-" + name;
    // The folder is made once per name and reused by later calls, which keeps copy_file from
    // failing on files that already exist.
    if (!fs::exists(folder)) {
        fs::create_directory(folder);
        fs::copy_file(Cert(name), folder + "/" + name + ".pem");
        fs::copy_file(Key(name), folder + "/" + name + ".key");
    }
    return folder;
}

void UseClientCert(const char* name) {
    const TestCa& ca = TheTestCa();
    // Each call switches to a new folder, so a certificate installed by an earlier call is no
    // longer seen.
    std::string home = MakeTempDir("config");
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    if (!name) return;
    std::string certs = home + "/quillmere/certs";
    fs::create_directories(certs);
    // The certificate and key go into one file named after the login, whichever certificate is
    // chosen.
    WriteFile(certs + "/" + ca.login + ".pem", ReadFile(ca.Cert(name)) + ReadFile(ca.Key(name)));
}

TlsPeer::TlsPeer(const std::string& certName, int clientAuth, Handler handler, int accepts, int timeLimitMs) {
    const TestCa& ca = TheTestCa();
    m_listener.SetCertFolder(ca.Folder(certName));
    // Sharing the owner's stop flag lets the destructor end an Accept that is still waiting.
    m_listener.SetStopFlag(m_service.GetStopFlag());
    m_listener.SetTimeLimitMs(timeLimitMs);
    if (!m_listener.Create(CommonNameOf(ca.Cert(certName))) || !m_listener.Bind("127.0.0.1", 0) ||
        m_listener.Listen(5, clientAuth) != 0)
        throw std::runtime_error("TLS peer cannot listen: " + m_listener.GetErrorText());
    m_port = m_listener.LocalPort();
    m_thread = std::thread([this, handler, accepts] {
        // At most 4 accepts, the size of the result arrays.
        for (int i = 0; i < accepts && i < 4; ++i) {
            CSslSocket connection;
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            int r = m_listener.Accept(connection, &peer, &length);
            // Results are stored before the handler runs; the test reads them after Join.
            acceptResults[i] = r;
            acceptErrors[i] = connection.GetError();
            peerHadCert[i] = connection.PeerHasCertificate();
            peerNames[i] = connection.PeerCommonName();
            if (r && handler) handler(connection);
            connection.Close();
        }
    });
}

void TlsPeer::Join() {
    if (m_thread.joinable()) m_thread.join();
}

TlsPeer::~TlsPeer() {
    // The order matters: the stop ends a pending Accept, the join waits for the loop to finish,
    // and only then is the listener closed.
    m_service.SetRunning(0);
    Join();
    m_listener.Close();
}

// Members are built in declaration order, so m_crl and m_requests are ready before m_peer starts
// answering.
CrlServer::CrlServer()
    : m_crl(ReadFile(TheTestCa().dir + "/ca.crl")), m_peer([this](int fd) { Answer(fd); }, 0, 0, TheTestCa().crlPort) {}

void CrlServer::Answer(int fd) {
    std::string request;
    char buf[1024];
    // Reads until the blank line that ends the HTTP headers, waiting up to 2 seconds per chunk. On
    // a timeout or close, the answer is still sent.
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
    }
    // The request is counted whether or not it arrived complete.
    ++m_requests;
    std::string answer =
        "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\nContent-Length: " + std::to_string(m_crl.size()) +
        "\r\n\r\n" + m_crl;
    // MSG_NOSIGNAL keeps a client that has already left from raising SIGPIPE.
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}
