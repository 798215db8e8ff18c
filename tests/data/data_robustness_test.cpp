// What the data layer does against guessing, crashes and failures at start-up.
#include <algorithm>
#include <chrono>

#include "data_fixture.h"

namespace {

using DataRobustness = DataFolderTest;

LocalAccountInfo Account(const std::string& address, const std::string& password, int enabled = 1) {
    LocalAccountInfo a;
    a.EmailAddress = address;
    a.LoginPassword = password;
    a.Enabled = enabled;
    return a;
}

// The shortest of five runs of CheckLogin, in microseconds.
double FastestCheck(const std::string& address, const std::string& password) {
    double best = 1e12;
    for (int i = 0; i < 5; ++i) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(theDataLocalAccount.CheckLogin(address, password));
        best = std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    }
    return best;
}

TEST_F(DataRobustness, UnknownAndDisabledLoginsCostAHashLikeAWrongPassword) {
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Account("alice@x.com", "right")));
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Account("off@x.com", "right", 0)));
    const double wrongPassword = FastestCheck("alice@x.com", "wrong");
    // Without a hash of their own these answer in a tiny fraction of the time.
    EXPECT_GT(FastestCheck("nobody@x.com", "wrong"), wrongPassword * 0.3);
    EXPECT_GT(FastestCheck("off@x.com", "right"), wrongPassword * 0.3);
}

}  // namespace
