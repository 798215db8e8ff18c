#pragma once
// The time limits most tests shorten together: the connect and send limit, the line idle limit
// (plain and TLS alike) and the reply wait (the relay's too); the other limits stay as they are in
// force.

#include "platform/service_limits.h"

inline ServiceLimits WithLineLimits(int ioSeconds, int lineIdleMs, int replyWaitMs) {
    ServiceLimits limits = CurrentServiceLimits();
    limits.ioTimeoutSeconds = ioSeconds;
    limits.lineIdleMs = lineIdleMs;
    limits.tlsLineIdleMs = lineIdleMs;
    limits.replyWaitMs = replyWaitMs;
    limits.relayReplyMs = replyWaitMs;
    return limits;
}
