#pragma once

#include "console/command_line.h"
#include "console/instance_channel.h"

// The window toolkit's part of the program (the console's windows), handed in by main.
class ConsoleToolkit {
public:
    virtual ~ConsoleToolkit() = default;
    // Connects to the display; false when none can be opened.
    virtual bool Open(int& argc, char** argv) = 0;
    // Runs the main window until the user confirms the exit, a "close" over the channel is
    // answered Yes, or SIGTERM or SIGINT arrives; its shut-down calls StopServices.
    virtual void Run(const CommandLine& line, InstanceChannel& channel) = 0;
    // Releases the toolkit after Run.
    virtual void Close() = 0;
};

// The whole program: the single-copy check and the command line, then the data, the pool and the
// servers, then the console window, or without a display (or a toolkit) the services alone until
// "close", SIGTERM or SIGINT. Returns the process exit code.
int RunQuillmere(int argc, char** argv, ConsoleToolkit* toolkit = nullptr);

// True when DISPLAY or WAYLAND_DISPLAY names a display to try.
bool DisplayNamed();

// The steps of the start-up and shut-down, in the order RunQuillmere calls them.
// Opens the data objects (log, settings, collected ids, mail store, external and local accounts),
// reporting those that cannot open, and tidies the log and mail trees (store/data_startup.h).
// False when db.mdb stayed locked by another process past the limit (reported): the program ends.
bool OpenDataObjects();
// Starts the pool, then the servers on the ports kept in the Config table, then the collector.
// False, with nothing started and the cause on standard error, when the settings cannot be read:
// a server never listens on a port that is not its configured one.
bool StartServices();
// Writes the status text of every server to the activity log (source "system", command "start")
// and to standard error.
void WriteServiceStatus();
// Stops the servers and the collector, then the pool.
void StopServices();
// The number of running IMAP, POP3 and SMTP sessions (the collector's jobs not counted).
int CountBusySessions();
