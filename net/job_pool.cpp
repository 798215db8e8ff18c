#include "net/job_pool.h"

#include "net/service_basic.h"
#include "platform/service_limits.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>
#include <unordered_map>

JobThreadPool theJobPool;

namespace {

std::atomic<int> g_threadFailuresForTest{0};

// The job that this thread runs, when it is a pool worker inside RunJob.
thread_local SessionJob* t_currentJob = nullptr;

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void PrepareSockets() {
    std::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int LaunchThread(std::thread& thread, std::function<void()> fn) {
    int failures = g_threadFailuresForTest.load();
    while (failures > 0) {
        if (g_threadFailuresForTest.compare_exchange_weak(failures, failures - 1)) return 0;
    }
    try {
        thread = std::thread(std::move(fn));
        return 1;
    } catch (const std::system_error&) {
        return 0;
    }
}

void FailThreadCreationForTest(int count) { g_threadFailuresForTest = count; }

void MarkJobLoggedIn() {
    if (t_currentJob) t_currentJob->loggedIn = true;
}

void MarkJobLoggingIn() {
    if (t_currentJob) t_currentJob->loggingIn = true;
}

SessionJob::SessionJob(const SessionJob& other)
    : state(other.state.load()),
      socket(other.socket),
      peer(other.peer),
      owner(other.owner.load()),
      loggedIn(other.loggedIn.load()),
      loggingIn(other.loggingIn.load()),
      since(other.since),
      begun(other.begun) {}

SessionJob& SessionJob::operator=(const SessionJob& other) {
    state = other.state.load();
    socket = other.socket;
    peer = other.peer;
    owner = other.owner.load();
    loggedIn = other.loggedIn.load();
    loggingIn = other.loggingIn.load();
    since = other.since;
    begun = other.begun;
    return *this;
}

JobThreadPool::JobThreadPool() = default;

JobThreadPool::~JobThreadPool() { Stop(); }

void JobThreadPool::StartWorkers(int from, int to) {
    int started = from;
    for (int i = from; i < to; ++i) {
        if (!LaunchThread(m_threads[i], [this, i] { WorkerLoop(i); })) break;
        started = i + 1;
    }
    // A worker that could not be created is not counted, so its slot never gets a job.
    m_workerCount = started;
}

int JobThreadPool::Start() {
    PrepareSockets();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_running) return 1;
    for (int i = 0; i < kMaxSlots; ++i) {
        m_jobs[i].state = SessionJob::kFree;
        m_jobs[i].socket = -1;
        m_jobs[i].owner = nullptr;
        m_begun[i] = false;
    }
    m_running = 1;
    m_workerCount = 0;
    m_slotLimit = m_slotLimitForTest;
    StartWorkers(0, kInitialWorkers < m_slotLimit ? kInitialWorkers : m_slotLimit);
    if (m_workerCount == 0) {
        m_running = 0;
        return 0;
    }
    return 1;
}

void JobThreadPool::SetSlotLimitForTest(int slots) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_slotLimitForTest = slots >= 1 && slots <= kMaxSlots ? slots : kMaxSlots;
}

int JobThreadPool::DropOldestGuest(int64_t now) {
    // The guests of each peer address: only those of the address that holds the most (of each, on a tie) may go.
    std::unordered_map<in_addr_t, int> guests;
    int most = 0;
    const int count = m_workerCount;
    auto isGuest = [](const SessionJob& slot) {
        return slot.state == SessionJob::kBusy && slot.socket != -1 && !slot.loggedIn;
    };
    for (int i = 0; i < count; ++i)
        if (isGuest(m_jobs[i])) most = std::max(most, ++guests[m_jobs[i].peer.sin_addr.s_addr]);
    // A guest that came later than these times still has time to log in.
    const int64_t silentBy = now - LoginGraceMs(), loggingInBy = now - LoggingInGraceMs();
    int oldest = -1;
    bool oldestLoggingIn = true;
    for (int i = 0; i < count; ++i) {
        const SessionJob& slot = m_jobs[i];
        if (!isGuest(slot) || guests[slot.peer.sin_addr.s_addr] < most) continue;
        const bool loggingIn = slot.loggingIn;
        // The grace counts from the start of the session; one not begun yet has had none.
        if (slot.begun == 0 || slot.begun > (loggingIn ? loggingInBy : silentBy)) continue;
        // One that has not begun to log in goes before one that has, then the one that came first.
        const bool first =
            oldest == -1 || (loggingIn != oldestLoggingIn ? !loggingIn : slot.since < m_jobs[oldest].since);
        if (!first) continue;
        oldest = i;
        oldestLoggingIn = loggingIn;
    }
    if (oldest == -1) return -1;
    SessionJob& slot = m_jobs[oldest];
    slot.state = SessionJob::kCancelled;
    ++m_freeing;
    // Shut down only: the descriptor stays the slot's until ReleaseSlot closes it.
    ::shutdown(slot.socket, SHUT_RDWR);
    m_wake[oldest].notify_one();
    return oldest;
}

int JobThreadPool::Submit(const SessionJob& job, const std::function<bool()>& giveUp) {
    std::unique_lock<std::mutex> lock(m_lock);
    bool waiting = false;  // counted in m_waiting
    auto stopWaiting = [&] {
        if (waiting) --m_waiting;
        waiting = false;
    };
    while (m_running) {
        int count = m_workerCount;
        for (int i = 0; i < count; ++i) {
            if (m_jobs[i].state != SessionJob::kFree) continue;
            stopWaiting();
            m_jobs[i] = job;
            m_jobs[i].state = SessionJob::kBusy;
            m_jobs[i].loggedIn = false;
            m_jobs[i].loggingIn = false;
            m_jobs[i].since = SteadyMs();
            m_jobs[i].begun = 0;
            m_begun[i] = false;
            m_wake[i].notify_one();
            return i;
        }
        if (count < m_slotLimit) {
            int grown = count + kGrowStep < m_slotLimit ? count + kGrowStep : m_slotLimit;
            StartWorkers(count, grown);
            if (m_workerCount > count) continue;  // the new slots are free: take the first
        }
        // One slot on its way to being free for each waiting job, whichever job it goes to: a
        // guest is shut down only while fewer slots are being given back than jobs wait.
        if (count >= m_slotLimit) {
            if (!waiting) ++m_waiting;
            waiting = true;
            if (m_freeing < m_waiting) DropOldestGuest(SteadyMs());
        }
        const uint64_t released = m_released;
        lock.unlock();
        if (giveUp && giveUp()) {
            lock.lock();
            stopWaiting();
            return -1;
        }
        lock.lock();
        m_slotFreed.wait_for(lock, std::chrono::milliseconds(10), [&] { return !m_running || m_released != released; });
    }
    stopWaiting();
    return -1;
}

void JobThreadPool::WorkerLoop(int index) {
    SessionJob& job = m_jobs[index];
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_running) {
        m_wake[index].wait(lock, [&] { return !m_running || (job.state != SessionJob::kFree && !m_begun[index]); });
        if (!m_running) break;
        m_begun[index] = true;
        job.begun = SteadyMs();  // a guest's time to log in starts with its session
        bool run = job.state == SessionJob::kBusy;
        lock.unlock();
        // A job cancelled before it began is given back without running.
        CServiceBasic* service = job.owner;
        t_currentJob = &job;
        if (run && service) service->RunJob(&job);
        t_currentJob = nullptr;
        ReleaseSlot(index);
        lock.lock();
    }
}

void JobThreadPool::ReleaseSlot(int index) {
    if (index < 0 || index >= kMaxSlots) return;
    std::lock_guard<std::mutex> guard(m_lock);
    SessionJob& job = m_jobs[index];
    if (job.socket != -1) {
        ::close(job.socket);
        job.socket = -1;
    }
    if (job.state == SessionJob::kCancelled) --m_freeing;
    job.state = SessionJob::kFree;
    ++m_released;
    m_slotFreed.notify_all();
}

int JobThreadPool::Stop() {
    int count;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running) return 1;
        m_running = 0;
        count = m_workerCount;
        // Queued jobs that no worker began are dropped; their connections are closed here.
        for (int i = 0; i < count; ++i) {
            SessionJob& job = m_jobs[i];
            if (job.state != SessionJob::kFree && !m_begun[i]) {
                if (job.socket != -1) ::close(job.socket);
                job.socket = -1;
                if (job.state == SessionJob::kCancelled) --m_freeing;
                job.state = SessionJob::kFree;
            }
            m_wake[i].notify_all();
        }
        m_slotFreed.notify_all();
    }
    // Running jobs end with their services (stopped before the pool), then their workers end.
    for (int i = 0; i < count; ++i) {
        if (m_threads[i].joinable()) m_threads[i].join();
    }
    m_workerCount = 0;
    return 1;
}

int JobThreadPool::CountBusyJobs(const CServiceBasic* owner) {
    int busy = 0;
    int count = m_workerCount;
    for (int i = 0; i < count; ++i) {
        if (m_jobs[i].state == SessionJob::kBusy && (!owner || m_jobs[i].owner == owner)) ++busy;
    }
    return busy;
}

void JobThreadPool::CancelByPeer(const SessionJob* job) {
    if (!job) return;
    std::lock_guard<std::mutex> guard(m_lock);
    int count = m_workerCount;
    for (int i = 0; i < count; ++i) {
        SessionJob& slot = m_jobs[i];
        if (slot.state != SessionJob::kBusy) continue;
        if (std::memcmp(&slot.peer, &job->peer, sizeof slot.peer) != 0) continue;
        slot.state = SessionJob::kCancelled;
        ++m_freeing;
        // Shut down only: the descriptor stays the slot's until ReleaseSlot closes it.
        if (slot.socket != -1) ::shutdown(slot.socket, SHUT_RDWR);
        m_wake[i].notify_one();
        break;
    }
}
