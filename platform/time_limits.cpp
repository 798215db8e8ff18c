/*
 * Keeps the limits in force in one process-wide set of atomics, one for each member of TimeLimits
 * listed in a table of pointers to members that fixes each member's index. Every accessor looks
 * its member up in that table and loads the value in force at that call. The set starts from a
 * default TimeLimits on first use; SetTimeLimitsForTest replaces it, and ResetTimeLimits restores
 * the defaults. A Set stores the values one by one, so a concurrent read may see some old values
 * and some new ones.
 */
#include "platform/time_limits.h"

#include <atomic>
#include <cstddef>

namespace {

// Every member of TimeLimits; InForce holds the value in force of each, in the same order, as
// atomics: sessions read them at every wait while a test may change them.
constexpr int TimeLimits::*kMembers[] = {
    &TimeLimits::ioTimeoutSeconds,     &TimeLimits::lineIdleMs,         &TimeLimits::tlsLineIdleMs,
    &TimeLimits::replyWaitMs,          &TimeLimits::dataTransferMs,     &TimeLimits::loginIdleMs,
    &TimeLimits::loginFailureDelayMs,  &TimeLimits::databaseLockMs,     &TimeLimits::collectorScanMs,
    &TimeLimits::collectorWaitMs,      &TimeLimits::collectedMessageMs, &TimeLimits::collectedMessageBytes,
    &TimeLimits::freeSpaceMarginBytes, &TimeLimits::loginGraceMs,       &TimeLimits::databaseBusyMs,
    &TimeLimits::readConnectionIdleMs, &TimeLimits::relayReplyMs,       &TimeLimits::relayDialogueMs,
    &TimeLimits::talkingGraceMs,
};
// The number of rows, 19, which is the number of atomics that InForce holds.
constexpr size_t kCount = sizeof kMembers / sizeof kMembers[0];

struct InForce {
    // values[i] holds the member named by kMembers[i].
    std::atomic<int> values[kCount];
    InForce() { Set(TimeLimits{}); }
    void Set(const TimeLimits& limits) {
        for (size_t i = 0; i < kCount; ++i) values[i] = limits.*kMembers[i];
    }
    // A linear search for the member's index; a member pointer not in kMembers reads as 0.
    int Get(int TimeLimits::*member) const {
        for (size_t i = 0; i < kCount; ++i)
            if (kMembers[i] == member) return values[i];
        return 0;
    }
};

// Made at its first use, so that a limit read during the start of the program is already set.
InForce& LimitsInForce() {
    // Constructed once, on the first call from any thread, so that a limit read during start-up
    // already holds its default.
    static InForce inForce;
    return inForce;
}

}  // namespace

TimeLimits CurrentTimeLimits() {
    TimeLimits limits;
    // Each atomic is loaded separately, so the copy is not one snapshot when a test changes the
    // limits at the same time.
    for (size_t i = 0; i < kCount; ++i) limits.*kMembers[i] = LimitsInForce().values[i];
    return limits;
}

void SetTimeLimitsForTest(const TimeLimits& limits) { LimitsInForce().Set(limits); }
void ResetTimeLimits() { LimitsInForce().Set(TimeLimits{}); }

// In seconds, unlike the other time limits, which are in milliseconds.
int IoTimeoutSeconds() { return LimitsInForce().Get(&TimeLimits::ioTimeoutSeconds); }
int LineIdleMs() { return LimitsInForce().Get(&TimeLimits::lineIdleMs); }
int TlsLineIdleMs() { return LimitsInForce().Get(&TimeLimits::tlsLineIdleMs); }
int ReplyWaitMs() { return LimitsInForce().Get(&TimeLimits::replyWaitMs); }
int RelayReplyMs() { return LimitsInForce().Get(&TimeLimits::relayReplyMs); }
int RelayDialogueMs() { return LimitsInForce().Get(&TimeLimits::relayDialogueMs); }
int DataTransferMs() { return LimitsInForce().Get(&TimeLimits::dataTransferMs); }
int LoginIdleMs() {
    int login = LimitsInForce().Get(&TimeLimits::loginIdleMs), line = LineIdleMs();
    return login < line ? login : line;
}
int LoginGraceMs() { return LimitsInForce().Get(&TimeLimits::loginGraceMs); }
int TalkingGraceMs() { return LimitsInForce().Get(&TimeLimits::talkingGraceMs); }
int LoginFailureDelayMs() { return LimitsInForce().Get(&TimeLimits::loginFailureDelayMs); }
int DatabaseLockLimitMs() { return LimitsInForce().Get(&TimeLimits::databaseLockMs); }
int DatabaseBusyMs() { return LimitsInForce().Get(&TimeLimits::databaseBusyMs); }
int CollectorScanMs() { return LimitsInForce().Get(&TimeLimits::collectorScanMs); }
int CollectorWaitMs() { return LimitsInForce().Get(&TimeLimits::collectorWaitMs); }
int CollectedMessageMs() { return LimitsInForce().Get(&TimeLimits::collectedMessageMs); }
// These two are sizes in bytes, not times, held in the same table of ints.
int CollectedMessageBytes() { return LimitsInForce().Get(&TimeLimits::collectedMessageBytes); }
int FreeSpaceMarginBytes() { return LimitsInForce().Get(&TimeLimits::freeSpaceMarginBytes); }
int ReadConnectionIdleMs() { return LimitsInForce().Get(&TimeLimits::readConnectionIdleMs); }
