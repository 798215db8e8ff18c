/*
 * Pools extra database connections opened from the main connection's connection string, at most
 * ReadConnectionLimit at once. Take hands out the most recently returned idle connection or opens
 * a new one, waiting on m_freed at the limit. GiveBack appends it to the idle list in give-back
 * order. Renew bumps a generation so older connections are discarded, not reused, and a closer
 * thread started by the first give-back closes connections idle for ReadConnectionIdleMs. m_open
 * counts connections idle, handed out or being opened.
 */
#include "data/read_connections.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "platform/service_limits.h"

CReadConnections::CReadConnections(const CADO& main, std::mutex& mainLock) : m_main(main), m_mainLock(mainLock) {}

// The closer thread uses this object's lock and idle list, so it is stopped and joined here.
CReadConnections::~CReadConnections() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closerStop = true;
    }
    m_closerWake.notify_all();
    if (m_closer.joinable()) m_closer.join();
}

int ReadConnectionLimit() {
    // At least 2, also when hardware_concurrency reports 0; an 8-thread machine gets 8. Computed
    // once.
    static const int limit = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    return limit;
}

CReadConnections::Connection CReadConnections::Take() {
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            const uint64_t generation = m_generation;
            while (!m_idle.empty() && m_idle.back().generation != generation) {
                m_idle.pop_back();  // opened before the main connection was opened again
                --m_open;
            }
            if (!m_idle.empty()) {
                Connection connection = std::move(m_idle.back());
                m_idle.pop_back();
                return connection;
            }
            if (m_open < ReadConnectionLimit()) break;
            m_freed.wait(lock);
        }
        // The slot is reserved before opening, so the slow open runs outside m_lock while
        // concurrent takers still keep to the limit.
        ++m_open;
    }
    Connection connection;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        connection.generation = m_generation;
        const CADO::CADODatabase* main = m_main.Database();
        if (main && main->Handle()) text = main->ConnectionString();  // else not open, or no SQLite file
    }
    auto database = std::make_unique<CADO::CADODatabase>();
    if (text.empty() || !database->Open(text, "", "")) {
        // An empty connection given back frees the reserved slot and wakes a waiter; the caller
        // gets an empty connection.
        GiveBack(Connection{});  // its place is free again
        return Connection{};
    }
    connection.database = std::move(database);
    return connection;
}

void CReadConnections::Renew() {
    ++m_generation;
    std::vector<Connection> dropped;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        dropped.swap(m_idle);
        m_open -= static_cast<int>(dropped.size());
    }
    m_closerWake.notify_one();  // a closer waiting for one of them looks again
    m_freed.notify_all();
}

void CReadConnections::GiveBack(Connection connection) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Connections from an older generation, and empty ones, are dropped here and their slot
        // freed.
        if (connection.database && connection.generation == m_generation) {
            connection.givenBack = std::chrono::steady_clock::now();
            m_idle.push_back(std::move(connection));
            if (!m_closer.joinable() && !m_closerStop) {
                try {
                    m_closer = std::thread(&CReadConnections::CloseUnused, this);
                } catch (const std::system_error&) {
                    // no thread now: the next give-back tries again
                }
            } else if (m_closerIdle) {
                m_closerIdle = false;
                m_closerWake.notify_one();
            }
        } else {
            --m_open;
        }
    }
    m_freed.notify_one();
}

void CReadConnections::CloseUnused() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_closerStop) {
        if (m_idle.empty()) {
            m_closerIdle = true;
            m_closerWake.wait(lock, [this] { return m_closerStop || !m_closerIdle; });
            continue;
        }
        const auto limit = std::chrono::milliseconds(ReadConnectionIdleMs());
        const auto now = std::chrono::steady_clock::now();
        size_t unused = 0;
        while (unused < m_idle.size() && now - m_idle[unused].givenBack >= limit) ++unused;
        if (unused == 0) {
            m_closerWake.wait_until(lock, m_idle.front().givenBack + limit);
            continue;
        }
        std::vector<Connection> closing(std::make_move_iterator(m_idle.begin()),
                                        std::make_move_iterator(m_idle.begin() + unused));
        m_idle.erase(m_idle.begin(), m_idle.begin() + unused);
        m_open -= static_cast<int>(unused);
        lock.unlock();
        closing.clear();  // the databases close outside the lock
        // Freed slots let a Take blocked at the limit open a new connection.
        m_freed.notify_all();
        lock.lock();
    }
}
