#pragma once
// One running copy per program folder. The copy that holds the folder's lock listens on a Unix
// socket named from the folder's real path, in $XDG_RUNTIME_DIR (or a 0700 folder
// /tmp/quillmere-UID). A later start sends it "show" or "close" and waits for its answer: "ok",
// or "no window" to a "show" that found no window to bring to the front.

#include <string>

// What the running copy does with a command; called on the thread that serves the channel.
class ChannelHandler {
public:
    virtual ~ChannelHandler() = default;
    // "show": bring the console to the front; returns once done, false when there is no window.
    virtual bool OnShow() = 0;
    // "close": ask the user as the exit does; returns once answered, true when the program ends.
    virtual bool OnClose() = 0;
};

class InstanceChannel {
public:
    enum class Claim {
        Owner,    // this copy holds the lock and listens
        Running,  // another copy holds the folder
        Failed,   // no usable runtime folder or socket (said on standard error)
    };

    InstanceChannel() = default;
    ~InstanceChannel();  // the owner removes its socket
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Takes the folder's lock; a socket left by an ended copy is removed and taken over.
    Claim ClaimFolder(const std::string& programFolder);
    // Serves commands until a "close" that ends the program (true), SIGTERM or SIGINT (false), or
    // Quit (false). The stop signals must be blocked in every thread.
    bool Serve(ChannelHandler& handler, int* stopSignal = nullptr);
    // Makes Serve return; callable from any thread.
    void Quit();
    // Waits up to timeoutMs for SIGTERM or SIGINT and answers it (0: none came). For a handler
    // that waits for the user, so a stop is not held up behind its question.
    int WaitStopSignal(int timeoutMs);

    // True when a copy holds the folder's lock.
    static bool CopyRunning(const std::string& programFolder);
    // Sends the command to the running copy and waits for its answer; "show" waits up to
    // timeoutMs for a copy that is still starting, "close" without limit while the copy runs.
    // False when no copy answered; `answer` gets the answer.
    static bool SendCommand(const std::string& programFolder, const std::string& command, int timeoutMs,
                            std::string* answer = nullptr);
    // The socket's path for a program folder; empty when no runtime folder can be used.
    static std::string SocketPath(const std::string& programFolder);

private:
    void OpenSignalFd();

    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_signalFd = -1;
    std::string m_socketPath;
};
