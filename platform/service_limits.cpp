/*
 * Keeps the limits in force in one process-wide set of atomics, one for each member of
 * ServiceLimits, reached through a table of pointers to members so that Set, Get and
 * CurrentServiceLimits all walk the same list. The set is built from the production defaults on
 * first use. Tests replace it with SetServiceLimitsForTest and restore it with ResetServiceLimits,
 * and each accessor reads the current value at every call, so a change counts from the next read.
 * A Set stores the values one by one, so a read during it may see some old values and some new
 * ones.
 */
#include "platform/service_limits.h"

#include <atomic>
#include <cstddef>

namespace {

// Every member of ServiceLimits; InForce holds the value in force of each, in the same order, as
// atomics: sessions read them at every wait while a test may change them.
constexpr int ServiceLimits::*kMembers[] = {
    &ServiceLimits::ioTimeoutSeconds,     &ServiceLimits::lineIdleMs,         &ServiceLimits::tlsLineIdleMs,
    &ServiceLimits::replyWaitMs,          &ServiceLimits::dataTransferMs,     &ServiceLimits::loginIdleMs,
    &ServiceLimits::loginFailureDelayMs,  &ServiceLimits::databaseLockMs,     &ServiceLimits::collectorScanMs,
    &ServiceLimits::collectorWaitMs,      &ServiceLimits::collectedMessageMs, &ServiceLimits::collectedMessageBytes,
    &ServiceLimits::freeSpaceMarginBytes, &ServiceLimits::loginGraceMs,       &ServiceLimits::databaseBusyMs,
    &ServiceLimits::readConnectionIdleMs, &ServiceLimits::relayReplyMs,       &ServiceLimits::relayDialogueMs,
    &ServiceLimits::loggingInGraceMs,     &ServiceLimits::imapSessionIdleMs,  &ServiceLimits::pop3SessionIdleMs,
    &ServiceLimits::smtpSessionIdleMs,    &ServiceLimits::relayEndOfDataMs,
};
// The number of rows, 23, is also the number of atomics that InForce holds.
constexpr size_t kCount = sizeof kMembers / sizeof kMembers[0];

// kMembers names each member once: the struct holds only ints, so a member left out (which Get
// would read as 0, for ioTimeoutSeconds "no limit") or named twice fails to compile.
constexpr bool EachMemberOnce() {
    // Compares every pair of member pointers at compile time; 23 rows give 253 comparisons.
    for (size_t i = 0; i < kCount; ++i)
        for (size_t j = i + 1; j < kCount; ++j)
            if (kMembers[i] == kMembers[j]) return false;
    return true;
}
static_assert(sizeof(ServiceLimits) == kCount * sizeof(int), "kMembers must list every member of ServiceLimits");
static_assert(EachMemberOnce(), "kMembers names a member twice");

struct InForce {
    // values[i] holds the member named by kMembers[i].
    std::atomic<int> values[kCount];
    // Starts from a default-constructed ServiceLimits, which holds the production values.
    InForce() { Set(ServiceLimits{}); }
    void Set(const ServiceLimits& limits) {
        for (size_t i = 0; i < kCount; ++i) values[i] = limits.*kMembers[i];
    }
    // Finds the member's index by a linear search; a member pointer not found would give 0, and
    // the static asserts keep every member in the table.
    int Get(int ServiceLimits::*member) const {
        for (size_t i = 0; i < kCount; ++i)
            if (kMembers[i] == member) return values[i];
        return 0;
    }
};

// Made at its first use, so that a limit read during the start of the program is already set.
InForce& LimitsInForce() {
    // A function-local static is constructed once, even when several threads make the first call
    // together, and before any limit can be read.
    static InForce inForce;
    return inForce;
}

}  // namespace

ServiceLimits CurrentServiceLimits() {
    ServiceLimits limits;
    // Each atomic is loaded separately, so the copy is not a single snapshot if the limits change
    // meanwhile.
    for (size_t i = 0; i < kCount; ++i) limits.*kMembers[i] = LimitsInForce().values[i];
    return limits;
}

void SetServiceLimitsForTest(const ServiceLimits& limits) { LimitsInForce().Set(limits); }
void ResetServiceLimits() { LimitsInForce().Set(ServiceLimits{}); }

// The only accessor in seconds; every other time limit here is in milliseconds.
int IoTimeoutSeconds() { return LimitsInForce().Get(&ServiceLimits::ioTimeoutSeconds); }
int LineIdleMs() { return LimitsInForce().Get(&ServiceLimits::lineIdleMs); }
int TlsLineIdleMs() { return LimitsInForce().Get(&ServiceLimits::tlsLineIdleMs); }
int ReplyWaitMs() { return LimitsInForce().Get(&ServiceLimits::replyWaitMs); }
int RelayReplyMs() { return LimitsInForce().Get(&ServiceLimits::relayReplyMs); }
int RelayDialogueMs() { return LimitsInForce().Get(&ServiceLimits::relayDialogueMs); }
int RelayEndOfDataMs() { return LimitsInForce().Get(&ServiceLimits::relayEndOfDataMs); }
int DataTransferMs() { return LimitsInForce().Get(&ServiceLimits::dataTransferMs); }
int LoginIdleMs() {
    int login = LimitsInForce().Get(&ServiceLimits::loginIdleMs), line = LineIdleMs();
    return login < line ? login : line;
}
int ImapSessionIdleMs() { return LimitsInForce().Get(&ServiceLimits::imapSessionIdleMs); }
int Pop3SessionIdleMs() { return LimitsInForce().Get(&ServiceLimits::pop3SessionIdleMs); }
int SmtpSessionIdleMs() { return LimitsInForce().Get(&ServiceLimits::smtpSessionIdleMs); }
int LoginGraceMs() { return LimitsInForce().Get(&ServiceLimits::loginGraceMs); }
int LoggingInGraceMs() { return LimitsInForce().Get(&ServiceLimits::loggingInGraceMs); }
int LoginFailureDelayMs() { return LimitsInForce().Get(&ServiceLimits::loginFailureDelayMs); }
int DatabaseLockLimitMs() { return LimitsInForce().Get(&ServiceLimits::databaseLockMs); }
int DatabaseBusyMs() { return LimitsInForce().Get(&ServiceLimits::databaseBusyMs); }
int CollectorScanMs() { return LimitsInForce().Get(&ServiceLimits::collectorScanMs); }
int CollectorWaitMs() { return LimitsInForce().Get(&ServiceLimits::collectorWaitMs); }
int CollectedMessageMs() { return LimitsInForce().Get(&ServiceLimits::collectedMessageMs); }
// Sizes in bytes rather than times, held in the same table of ints.
int CollectedMessageBytes() { return LimitsInForce().Get(&ServiceLimits::collectedMessageBytes); }
int FreeSpaceMarginBytes() { return LimitsInForce().Get(&ServiceLimits::freeSpaceMarginBytes); }
int ReadConnectionIdleMs() { return LimitsInForce().Get(&ServiceLimits::readConnectionIdleMs); }
