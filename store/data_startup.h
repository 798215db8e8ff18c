#pragma once
// Opening the data at start-up.

#include <string>

// How opening the data ended.
enum class DataOpening {
    Opened,   // every object opened
    Failed,   // some object could not open (each reported); the others serve
    Locked,   // db.mdb stayed locked by another process past the limit (reported); nothing to serve
    Stopped,  // a stop signal came while db.mdb was locked (reported); nothing to serve
};

// Who shows the wait for another process's lock on db.mdb (the desktop's window); called on the
// thread that opens the data.
class LockWaitView {
public:
    virtual ~LockWaitView() = default;
    // The lock was seen for the first time; `path` is the database file.
    virtual void Waiting(const std::string& path) = 0;
    // The pause between two looks at the lock: the view stays alive meanwhile.
    virtual void Pause(int ms) = 0;
    // The wait is over: the file is free, or the start-up gives up.
    virtual void Ended() = 0;
};

// Opens the data objects in the start-up order (activity log, settings, collected ids, mail
// store, external and local accounts), creating what is missing, then makes the log and mail
// trees private (0700), finishes the collected messages whose id an earlier run recorded, and
// removes the temporary files it left behind (messages it never acknowledged among them).
// Every object that cannot open is one line with its path and cause on standard error.
//
// Another process's lock on db.mdb is a passing condition: the opening waits while it lasts
// (saying so on standard error, then every 10 s) and tries again, up to DatabaseLockLimitMs();
// a file that could not be read is never taken for a new one. `view`, when given, shows the wait.
DataOpening OpenAllDataObjects(LockWaitView* view = nullptr);
