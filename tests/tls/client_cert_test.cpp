// The certificate lookup by common name in a certificate folder.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cstdlib>
#include <filesystem>

#include "net/client_cert.h"
#include "tls_support.h"

namespace {

std::string EncryptedKey(const std::string& keyPath) {
    BIO* in = BIO_new_file(keyPath.c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, (void*)"secret");
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    std::string text(data, size_t(n));
    BIO_free(out);
    EVP_PKEY_free(key);
    return text;
}

TEST(ClientCertTest, FindsTheFirstUsableCertificateWithTheName) {
    const TestCa& ca = TheTestCa();
    std::string folder = MakeTempDir("certs");
    std::string cert = ReadFile(ca.Cert("client"));
    // Passed over, in file-name order: another name, an encrypted key, a key of another
    // certificate, a certificate without any key; then a certificate with its key beside it.
    WriteFile(folder + "/a-other.pem", ReadFile(ca.Cert("otherclient")) + ReadFile(ca.Key("otherclient")));
    WriteFile(folder + "/b-encrypted.pem", cert + EncryptedKey(ca.Key("client")));
    WriteFile(folder + "/c-mismatch.pem", cert + ReadFile(ca.Key("server")));
    WriteFile(folder + "/d-nokey.crt", cert);
    WriteFile(folder + "/e-split.crt", cert);
    WriteFile(folder + "/e-split.key", ReadFile(ca.Key("client")));
    WriteFile(folder + "/f-later.pem", cert + ReadFile(ca.Key("client")));
    WriteFile(folder + "/README.txt", cert + ReadFile(ca.Key("client")));

    CertificateWithKey found = FindCertificateByCommonName(folder, ca.login);
    ASSERT_TRUE(found.Found());
    EXPECT_EQ(found.path, folder + "/e-split.crt");

    // The name must match over its whole length.
    EXPECT_FALSE(FindCertificateByCommonName(folder, ca.login.substr(0, ca.login.size() - 1)).Found());
    EXPECT_FALSE(FindCertificateByCommonName(folder, ca.login + "x").Found());
    EXPECT_FALSE(FindCertificateByCommonName(folder + "/missing", ca.login).Found());
    EXPECT_FALSE(FindCertificateByCommonName(folder, "").Found());
}

TEST(ClientCertTest, UserFolderFollowsXdgConfigHome) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(UserCertFolder(), "/tmp/cfg/quillmere/certs/");
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
    EXPECT_EQ(UserCertFolder(), "/home/someone/.config/quillmere/certs/");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserCertFolder(), "/home/someone/.config/quillmere/certs/");
    EXPECT_FALSE(LoginName().empty());
}

}  // namespace
