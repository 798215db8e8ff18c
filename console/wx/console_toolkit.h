#pragma once
// The console's windows as the program's toolkit: wxWidgets started without its own main, the
// main window, and the instance channel served on a thread of its own.

#include <type_traits>  // wx/weakref.h needs it first

#include <wx/weakref.h>

#include <atomic>
#include <functional>

#include "console/app.h"
#include "console/wx/main_frame.h"
#include "console/wx/startup_wait.h"

class WxConsoleToolkit : public ConsoleToolkit {
public:
    bool Open(int& argc, char** argv) override;
    void Run(const CommandLine& line, InstanceChannel& channel) override;
    void Close() override;
    LockWaitView* LockWait() override { return &m_wait; }
    int SayStartFailure(const std::string& text, InstanceChannel& channel) override;

    // Runs fn on the main thread and waits for its answer (false once the main loop has ended);
    // a stop signal that arrives meanwhile shuts the window down.
    bool RunOnMainThread(std::function<bool()> fn);
    // SIGTERM or SIGINT: the exit's shut-down without the question (from the channel's thread).
    void StopFromSignal(int signal);
    // The main window while it exists (main thread only).
    CQuillmereDlg* Frame() const { return m_frame.get(); }

private:
    bool m_open = false;
    InstanceChannel* m_channel = nullptr;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_loopEnded{false};
    wxWeakRef<CQuillmereDlg> m_frame;
    CStartupWait m_wait;
};
