#pragma once
// The read connections of one data object: connections of their own on the object's database,
// each lent to one read-only query at a time (CReadRecordset, data/data_basic.h). At most
// ReadConnectionLimit() are open; a query that finds them all lent waits for one. The idle ones
// wait with the generation of the object's connection they were opened from and the time they
// were given back, the least recently used first; a closer thread, started with the first
// give-back and ended with the object, closes each one unused for ReadConnectionIdleMs().

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/ado.h"

class CReadConnections {
public:
    // One connection: open, or empty when none could be had.
    struct Connection {
        uint64_t generation = 0;
        std::unique_ptr<CADO::CADODatabase> database;
        std::chrono::steady_clock::time_point givenBack;
    };

    // `main` is the object's own connection and `mainLock` the lock it is used under: the read
    // connections open the file that `main` has open.
    CReadConnections(const CADO& main, std::mutex& mainLock);
    // Stops the closer (it wakes at once) and waits for it; the idle connections close.
    ~CReadConnections();
    CReadConnections(const CReadConnections&) = delete;
    CReadConnections& operator=(const CReadConnections&) = delete;

    // An idle connection of the current generation, else a new one while fewer than the limit
    // are open; waits while all are lent. Empty when the main connection is not open (or holds
    // no SQLite file) or the file cannot be opened again.
    Connection Take();
    // Takes back a connection that Take lent; one of an older generation is closed.
    void GiveBack(Connection connection);
    // The main connection was opened again or moved (the caller holds `mainLock`): the idle
    // connections close, and those lent now close when given back.
    void Renew();

private:
    // Body of the closer thread: closes each idle connection once it has been unused for
    // ReadConnectionIdleMs(), sleeps while none is idle, and ends when the object ends.
    void CloseUnused();

    const CADO& m_main;
    std::mutex& m_mainLock;
    std::atomic<uint64_t> m_generation{0};  // changed under m_mainLock

    std::mutex m_lock;
    std::condition_variable m_freed;  // a place or an idle connection became free
    std::vector<Connection> m_idle;
    int m_open = 0;
    std::condition_variable m_closerWake;
    std::thread m_closer;
    bool m_closerIdle = false;  // the closer sleeps until a give-back, with nothing to watch
    bool m_closerStop = false;
};

// How many read connections each data object opens at most: the number of cores, at least 2.
int ReadConnectionLimit();
