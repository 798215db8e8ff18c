#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CServiceBasic;

// One job of the pool: an accepted connection (or a port-less service's job) and the service
// that runs it. The worker hands RunJob a pointer to its own slot record.
struct SessionJob {
    enum : int32_t { kFree = 0, kBusy = 2, kCancelled = 3 };

    std::atomic<int32_t> state{kFree};           // 0 free, 2 busy (queued or running), 3 cancelled
    int socket = -1;                             // the connection; -1 when none or after it was closed
    sockaddr_in peer{};                          // the client's IPv4 address and port (or a job's tag)
    std::atomic<CServiceBasic*> owner{nullptr};  // the service whose RunJob runs the job
    std::atomic<bool> loggedIn{false};           // the session's client has logged in (MarkJobLoggedIn)
    std::atomic<bool> loggingIn{false};          // the client has begun to log in (MarkJobLoggingIn)
    int64_t since = 0;                           // when the job got its slot (steady clock, ms)
    int64_t begun = 0;                           // when its worker began it; 0 until then

    SessionJob() = default;
    SessionJob(const SessionJob& other);
    SessionJob& operator=(const SessionJob& other);
    ~SessionJob() { state = kFree; }
};

// The process-wide pool of worker threads: worker i serves slot i only. It starts with 10
// workers and grows by 10 (at most to 1503) whenever a job finds every slot busy.
//
// When every slot is busy and the pool cannot grow, each waiting job may take the slot of a
// connection that has not logged in (a guest): it is shut down, and its slot goes to a waiting
// job when its worker gives it back. Only the guests of the peer address that holds the most
// guests are taken, so a flood from one address gives up its own connections, and none of
// another address while it holds the most. A guest that has not begun to log in (silent, or a
// CAPA, NOOP or EHLO) may be taken once its session has run for LoginGraceMs(); one that has
// begun (a slow link on its way in) only after LoggingInGraceMs(), and only when no guest of the
// first kind is there to take. Among those, the one that got its slot first goes first (the
// order of the connections, whatever the order in which their workers woke). Such connections
// thus keep a client out no longer than the shorter grace, and a client that logs in within its
// grace keeps its slot. Without such a guest the new job waits for a free slot. Logged-in
// sessions and jobs without a connection are never dropped for this.
class JobThreadPool {
public:
    static constexpr int kMaxSlots = 1503;
    static constexpr int kInitialWorkers = 10;
    static constexpr int kGrowStep = 10;

    JobThreadPool();
    ~JobThreadPool();  // stops the pool when it still runs
    JobThreadPool(const JobThreadPool&) = delete;
    JobThreadPool& operator=(const JobThreadPool&) = delete;

    // Starts the pool (10 workers); 1, or 0 when not even one worker thread could be created.
    int Start();
    // Copies the job into the lowest free slot and returns its index; -1 when the pool is not
    // running. Blocks while every slot is busy and the pool is full, making room as above and
    // trying again whenever a slot is given back, at least every 10 ms; -1 also when giveUp
    // (asked at every try) says the caller no longer waits.
    int Submit(const SessionJob& job, const std::function<bool()>& giveUp = nullptr);
    // Body of worker i: runs the jobs of slot i until the pool stops.
    void WorkerLoop(int index);
    // Closes the slot's socket (when not -1) and frees the slot.
    void ReleaseSlot(int index);
    // Stops the pool: queued jobs that no worker began are dropped (their sockets closed);
    // running jobs end with their services; every worker is joined. Always 1.
    int Stop();
    // Busy (state 2) jobs of that service, or of all services for null. Reads the slots' atomic
    // state and owner without the pool's lock (the console asks once a second).
    int CountBusyJobs(const CServiceBasic* owner = nullptr);
    // Cancels the busy job whose peer equals the given job's peer byte for byte: state 3 and
    // the socket shut down (the slot's release closes it). A peer that no slot holds: nothing.
    void CancelByPeer(const SessionJob* job);

    int WorkerCount() const { return m_workerCount.load(); }
    int IsRunning() const { return m_running.load(); }
    // Tests only: the pool grows to at most this many slots (1 to 1503; other values: 1503).
    // Takes effect at the next Start.
    void SetSlotLimitForTest(int slots);

private:
    void StartWorkers(int from, int to);  // under m_lock; sets m_workerCount to what started
    // Under m_lock: shuts down the connection of the guest to take as above, when there is one;
    // its slot, or -1 when there is none.
    int DropOldestGuest(int64_t now);

    std::thread m_threads[kMaxSlots];
    std::mutex m_lock;
    std::condition_variable m_wake[kMaxSlots];  // wakes worker i when slot i gets a job
    bool m_begun[kMaxSlots] = {};               // worker i has taken the job of slot i
    std::atomic<int> m_running{0};
    std::atomic<int> m_workerCount{0};
    int m_slotLimit = kMaxSlots;  // the size the pool grows to (kMaxSlots but in tests)
    int m_slotLimitForTest = kMaxSlots;
    std::condition_variable m_slotFreed;  // wakes the jobs that wait for a slot of a full pool
    uint64_t m_released = 0;              // the number of slots given back (under m_lock)
    int m_freeing = 0;                    // cancelled slots not given back yet (under m_lock)
    int m_waiting = 0;                    // Submit calls that wait for a slot of a full pool (under m_lock)
    SessionJob m_jobs[kMaxSlots];
};

// Marks the job that the calling pool worker runs as logged in: it is never dropped to make
// room. Nothing on a thread that is not a pool worker.
void MarkJobLoggedIn();
// Marks the job that the calling pool worker runs as one whose client has begun to log in (USER,
// PASS, AUTH, LOGIN): it keeps its slot for the longer grace. Nothing on a thread that is not a
// pool worker.
void MarkJobLoggingIn();

extern JobThreadPool theJobPool;

// What the program needs of the system before it serves connections: broken connections are
// reported by send, not by a signal (SIGPIPE ignored), and the open-file limit is raised to its
// hard limit, so that the pool may hold as many sockets as it has slots. Start calls it too.
void PrepareSockets();

// Starts a thread running fn; 0 (and no thread) when the system cannot create one.
int LaunchThread(std::thread& thread, std::function<void()> fn);
// Tests only: the next `count` thread creations through LaunchThread fail.
void FailThreadCreationForTest(int count);
