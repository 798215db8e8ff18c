#pragma once
// Waiting in a test until a service's sessions have ended: what a session that saw its client
// go did on the way out is done once the pool runs no job of the service.

#include "net/job_pool.h"
#include "wait_for.h"

// Whether the pool ran no job of `owner` (of any service for null) within ms.
inline bool WaitForIdlePool(const CServiceBasic* owner, int ms = 5000) {
    return WaitFor([owner] { return theJobPool.CountBusyJobs(owner) == 0; }, ms);
}
