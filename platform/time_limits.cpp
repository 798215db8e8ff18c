#include "platform/time_limits.h"

#include <atomic>

namespace {

// One atomic per limit: sessions read them at every wait while a test may change them.
struct LimitsInForce {
    std::atomic<int> ioTimeoutSeconds, lineIdleMs, tlsLineIdleMs, replyWaitMs, dataTransferMs, loginIdleMs,
        loginFailureDelayMs, databaseLockMs, collectorScanMs, collectorWaitMs;

    explicit LimitsInForce(const TimeLimits& limits) { Set(limits); }

    void Set(const TimeLimits& limits) {
        ioTimeoutSeconds = limits.ioTimeoutSeconds;
        lineIdleMs = limits.lineIdleMs;
        tlsLineIdleMs = limits.tlsLineIdleMs;
        replyWaitMs = limits.replyWaitMs;
        dataTransferMs = limits.dataTransferMs;
        loginIdleMs = limits.loginIdleMs;
        loginFailureDelayMs = limits.loginFailureDelayMs;
        databaseLockMs = limits.databaseLockMs;
        collectorScanMs = limits.collectorScanMs;
        collectorWaitMs = limits.collectorWaitMs;
    }
};

LimitsInForce g_limits{TimeLimits{}};

}  // namespace

TimeLimits CurrentTimeLimits() {
    TimeLimits limits;
    limits.ioTimeoutSeconds = g_limits.ioTimeoutSeconds;
    limits.lineIdleMs = g_limits.lineIdleMs;
    limits.tlsLineIdleMs = g_limits.tlsLineIdleMs;
    limits.replyWaitMs = g_limits.replyWaitMs;
    limits.dataTransferMs = g_limits.dataTransferMs;
    limits.loginIdleMs = g_limits.loginIdleMs;
    limits.loginFailureDelayMs = g_limits.loginFailureDelayMs;
    limits.databaseLockMs = g_limits.databaseLockMs;
    limits.collectorScanMs = g_limits.collectorScanMs;
    limits.collectorWaitMs = g_limits.collectorWaitMs;
    return limits;
}

void SetTimeLimitsForTest(const TimeLimits& limits) { g_limits.Set(limits); }
void ResetTimeLimits() { g_limits.Set(TimeLimits{}); }

int IoTimeoutSeconds() { return g_limits.ioTimeoutSeconds; }
int LineIdleMs() { return g_limits.lineIdleMs; }
int TlsLineIdleMs() { return g_limits.tlsLineIdleMs; }
int ReplyWaitMs() { return g_limits.replyWaitMs; }
int DataTransferMs() { return g_limits.dataTransferMs; }
int LoginIdleMs() {
    int login = g_limits.loginIdleMs, line = g_limits.lineIdleMs;
    return login < line ? login : line;
}
int LoginFailureDelayMs() { return g_limits.loginFailureDelayMs; }
int DatabaseLockLimitMs() { return g_limits.databaseLockMs; }
int CollectorScanMs() { return g_limits.collectorScanMs; }
int CollectorWaitMs() { return g_limits.collectorWaitMs; }
