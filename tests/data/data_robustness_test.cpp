// What the data layer does against guessing, crashes and failures at start-up.
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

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

// The shortest time of CheckLogin for each login, in microseconds, over rounds that take the
// logins in turn, so that a busy machine slows them alike.
std::vector<double> FastestChecks(const std::vector<std::pair<std::string, std::string>>& logins) {
    std::vector<double> best(logins.size(), 1e12);
    for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < logins.size(); ++i) {
            auto started = std::chrono::steady_clock::now();
            EXPECT_FALSE(theDataLocalAccount.CheckLogin(logins[i].first, logins[i].second));
            auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started);
            best[i] = std::min(best[i], took.count());
        }
    }
    return best;
}

TEST_F(DataRobustness, UnknownAndDisabledLoginsCostAHashLikeAWrongPassword) {
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Account("alice@x.com", "right")));
    ASSERT_TRUE(theDataLocalAccount.AddAccount(Account("off@x.com", "right", 0)));
    std::vector<double> t = FastestChecks({{"alice@x.com", "wrong"}, {"nobody@x.com", "wrong"}, {"off@x.com", "right"}});
    // Without a hash of their own the last two answer a thousand times faster; the margin is
    // wide because the machine may be busy.
    EXPECT_GT(t[1], t[0] * 0.05);
    EXPECT_GT(t[2], t[0] * 0.05);
}

}  // namespace
