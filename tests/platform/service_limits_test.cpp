// The limits in force: one setter changes each of them, the reset restores production.

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "platform/service_limits.h"

namespace {

struct Row {
    int ServiceLimits::*member;
    int (*accessor)();
};

// Every member of ServiceLimits with the accessor that reads it.
constexpr Row kRows[] = {
    {&ServiceLimits::ioTimeoutSeconds, IoTimeoutSeconds},
    {&ServiceLimits::lineIdleMs, LineIdleMs},
    {&ServiceLimits::tlsLineIdleMs, TlsLineIdleMs},
    {&ServiceLimits::replyWaitMs, ReplyWaitMs},
    {&ServiceLimits::relayReplyMs, RelayReplyMs},
    {&ServiceLimits::relayDialogueMs, RelayDialogueMs},
    {&ServiceLimits::relayEndOfDataMs, RelayEndOfDataMs},
    {&ServiceLimits::dataTransferMs, DataTransferMs},
    {&ServiceLimits::loginIdleMs, LoginIdleMs},
    {&ServiceLimits::imapSessionIdleMs, ImapSessionIdleMs},
    {&ServiceLimits::pop3SessionIdleMs, Pop3SessionIdleMs},
    {&ServiceLimits::smtpSessionIdleMs, SmtpSessionIdleMs},
    {&ServiceLimits::loginGraceMs, LoginGraceMs},
    {&ServiceLimits::loggingInGraceMs, LoggingInGraceMs},
    {&ServiceLimits::loginFailureDelayMs, LoginFailureDelayMs},
    {&ServiceLimits::databaseLockMs, DatabaseLockLimitMs},
    {&ServiceLimits::databaseBusyMs, DatabaseBusyMs},
    {&ServiceLimits::collectorScanMs, CollectorScanMs},
    {&ServiceLimits::collectorWaitMs, CollectorWaitMs},
    {&ServiceLimits::collectedMessageMs, CollectedMessageMs},
    {&ServiceLimits::collectedMessageBytes, CollectedMessageBytes},
    {&ServiceLimits::freeSpaceMarginBytes, FreeSpaceMarginBytes},
    {&ServiceLimits::readConnectionIdleMs, ReadConnectionIdleMs},
};
// Every member is an int: a member added without a row fails here.
static_assert(sizeof(ServiceLimits) == std::size(kRows) * sizeof(int), "a member of ServiceLimits has no row");

}  // namespace

TEST(ServiceLimits, EachAccessorReadsItsOwnMemberAndTheResetRestoresProduction) {
    // Distinct values that fall down the table, so the login idle limit stays under the line
    // idle limit above it and reads its own value.
    ServiceLimits limits;
    for (size_t i = 0; i < std::size(kRows); ++i) limits.*kRows[i].member = 1000 - static_cast<int>(i);
    SetServiceLimitsForTest(limits);
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(kRows[i].accessor(), limits.*kRows[i].member);
        EXPECT_EQ(CurrentServiceLimits().*kRows[i].member, limits.*kRows[i].member);
    }

    // The login idle limit is never more than the line idle limit.
    limits.loginIdleMs = limits.lineIdleMs + 1;
    SetServiceLimitsForTest(limits);
    EXPECT_EQ(LoginIdleMs(), limits.lineIdleMs);

    // The production limits are a default-made ServiceLimits (its login idle limit is under its
    // line idle limit, so it reads its own value too).
    ResetServiceLimits();
    const ServiceLimits production;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(kRows[i].accessor(), production.*kRows[i].member);
        EXPECT_EQ(CurrentServiceLimits().*kRows[i].member, production.*kRows[i].member);
    }
    // The relay's dialogue, and its wait behind the client's end of the data, stay under the
    // minute that a mail client waits for a reply.
    EXPECT_LT(production.relayDialogueMs, 60000);
    EXPECT_LT(production.relayEndOfDataMs, 60000);
    // A logged-in session waits for its next command at least as long as its RFC asks.
    EXPECT_GE(production.imapSessionIdleMs, 30 * 60 * 1000);
    EXPECT_GE(production.pop3SessionIdleMs, 10 * 60 * 1000);
    EXPECT_GE(production.smtpSessionIdleMs, 5 * 60 * 1000);
}
