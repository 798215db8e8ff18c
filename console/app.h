#pragma once

// Runs the program without a window: opens the data, starts the pool and the servers, writes
// their status texts, waits for SIGTERM or SIGINT and stops everything in order. Returns the
// process exit code.
int RunQuillmere(int argc, char** argv);

// The steps of the start-up and shut-down, in the order RunQuillmere calls them.
// Opens the data objects (log, settings, collected ids, mail store, external and local accounts).
void OpenDataObjects();
// Starts the pool, then the servers on the ports kept in the Config table, then the collector.
void StartServices();
// Writes the status text of every server to the activity log (source "system", command "start")
// and to standard error.
void WriteServiceStatus();
// Stops the servers and the collector, then the pool.
void StopServices();
