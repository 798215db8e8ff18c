#pragma once

#include <string>

#include "console/command_line.h"
#include "console/instance_channel.h"
#include "store/data_startup.h"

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
    // After Open, before Run: the window that shows the start-up's wait for db.mdb while another
    // program holds it.
    virtual LockWaitView* LockWait() = 0;
    // After Open, before Run: why the program ends without its console, in a message box that the
    // user answers before the program ends; SIGTERM or SIGINT (read through `channel`) closes the
    // box and returns its number (0: the user answered).
    virtual int SayStartFailure(const std::string& text, InstanceChannel& channel) = 0;
};

// The whole program: the single-copy check and the command line, then the data, the pool and the
// servers, then the console window, or without a display (or a toolkit) the services alone until
// "close", SIGTERM or SIGINT. Returns the process exit code.
int RunQuillmere(int argc, char** argv, ConsoleToolkit* toolkit = nullptr);

// True when DISPLAY or WAYLAND_DISPLAY names a display to try.
bool DisplayNamed();

// The steps of the start-up and shut-down, in the order RunQuillmere calls them.
// Opens the data objects (log, settings, collected ids, mail store, external and local accounts),
// reporting those that cannot open, and tidies the log and mail trees (store/data_startup.h);
// `view` (when given) shows a wait for another process's lock on db.mdb. False when db.mdb stayed
// locked past the limit (reported; `failure` then says it for a desktop user) or a stop signal
// came during that wait: the program ends.
bool OpenDataObjects(LockWaitView* view = nullptr, std::string* failure = nullptr);
// Starts the pool, then the servers on the ports kept in the Config table, then the collector.
// A stored port that is no port is replaced by the server's usual port, which its status row
// then says (WriteServiceStatus). False, with nothing started, the cause on standard error and
// in `failure` (for a desktop user), when the settings cannot be read: a server never listens on
// a port that is not its configured one.
bool StartServices(std::string* failure = nullptr);
// Writes the status text of every server to the activity log (source "system", command "start")
// and to standard error; the first time, with what StartServices noted about a stored port, and
// for a server whose port needs a privilege, how to get it (PortPrivilegeNote).
void WriteServiceStatus();
// Stops the servers and the collector, then the pool.
void StopServices();
// "Quillmere stopping (signal <n>)", or "(close request)" for signal 0, as an operator line on
// standard error (with its date and time), with or without the console.
void ReportStopping(int signal);
// The number of running IMAP, POP3 and SMTP sessions (the collector's jobs not counted).
int CountBusySessions();
