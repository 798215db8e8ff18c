#pragma once
// Opening the data at start-up.

// How opening the data ended.
enum class DataOpening {
    Opened,  // every object opened
    Failed,  // some object could not open (each reported); the others serve
    Locked,  // db.mdb stayed locked by another process past the limit (reported); nothing to serve
};

// Opens the data objects in the start-up order (activity log, settings, collected ids, mail
// store, external and local accounts), creating what is missing, then makes the log and mail
// trees private (0700), finishes the collected messages whose id an earlier run recorded, and
// removes the temporary files it left behind (messages it never acknowledged among them).
// Every object that cannot open is one line with its path and cause on standard error.
//
// Another process's lock on db.mdb is a passing condition: the opening waits while it lasts
// (saying so on standard error, then every 10 s) and tries again, up to DatabaseLockLimitMs();
// a file that could not be read is never taken for a new one.
DataOpening OpenAllDataObjects();

