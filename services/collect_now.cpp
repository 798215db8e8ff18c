#include "services/collect_now.h"

#include <atomic>

namespace {

// Set at start-up, read by every session that logs in.
std::atomic<CollectNowHandler> g_handler{nullptr};

}  // namespace

void SetCollectNowHandler(CollectNowHandler handler) { g_handler = handler; }

void RequestCollectNow(const std::string& address) {
    if (CollectNowHandler handler = g_handler) handler(address);
}
