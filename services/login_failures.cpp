/*
 * Carries out the cost of one refused login. The connection's count goes up, and the operator gets
 * a line naming protocol, peer, user and cause. The caller's reply is then held back for the
 * configured delay. The result tells whether this refusal used up the connection's allowance.
 */
#include "services/login_failures.h"

#include <chrono>
#include <thread>

#include "data/data_local_account.h"
#include "net/service_basic.h"
#include "platform/operator_log.h"
#include "platform/service_limits.h"

namespace {

// Why the account refused the login, for the operator only (the client is never told).
const char* Cause(const std::string& user) {
    // Maps the account's state to the operator's wording; any state not listed reads as a missing
    // account.
    switch (theDataLocalAccount.GetAccountState(user)) {
    case AccountStateEnabled: return "wrong password";
    case AccountStateDisabled: return "account disabled";
    case AccountStateNoAddress: return "no user name";
    default: return "no such account";
    }
}

}  // namespace

bool CLoginFailures::Refused(const CServiceBasic& service, int socket, const char* protocol, const std::string& user,
                             const char* cause) {
    ++m_count;
    // With kMaxFailedLogins at 3, the third refusal of a connection returns true.
    const bool last = m_count >= kMaxFailedLogins;
    ReportToOperator(std::string(protocol) + " login refused from " + SocketPeerText(socket) + " for \"" + user +
                     "\": " + (cause ? cause : Cause(user)) + (last ? "; connection closed" : ""));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LoginFailureDelayMs());
    // Sleeps in slices of at most 50 ms so a stopping service ends the wait within about one
    // slice. Example: a delay of 2000 ms takes up to 40 slices.
    while (service.IsRunning()) {
        auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
    return last;
}
