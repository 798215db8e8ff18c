/*
 * Starts xdg-open, or a test replacement, through posix_spawnp without waiting for it. Each
 * started child's pid is kept until ReapDesktopOpeners collects it. One mutex guards both the
 * opener name and the pid list, so spawning, reaping and the test override never overlap. Also
 * derives the help file path and the home page address.
 */
#include "console/desktop_open.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <vector>

#include "data/config_settings.h"
#include "data/data_system.h"
#include "platform/program_folder.h"

extern char** environ;

namespace {

// Guards g_opener and g_openers together.
std::mutex g_openerLock;
std::string g_opener = "xdg-open";
std::vector<pid_t> g_openers;  // started and not yet collected

const char kDefaultHomePage[] = "https://quillmere.example/";

}  // namespace

bool OpenWithDesktop(const std::string& target) {
    std::lock_guard<std::mutex> guard(g_openerLock);
    // A local copy gives argv a writable first element that stays valid while the spawn runs.
    std::string program = g_opener;
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    // The program blocks SIGTERM and SIGINT for its signal thread and ignores SIGPIPE; the
    // opener and what it starts get an empty mask and the default handling of every signal.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    pid_t pid = 0;
    // Each step runs only if the one before it succeeded. The attributes are destroyed in every
    // case once initialisation has succeeded.
    bool started = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
                   posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                   posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                   posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, environ) == 0;
    posix_spawnattr_destroy(&attributes);
    // Only a started child is recorded, so the reaper waits only on real pids.
    if (started) g_openers.push_back(pid);
    return started;
}

void ReapDesktopOpeners() {
    std::lock_guard<std::mutex> guard(g_openerLock);
    // waitpid returns the pid for a child that has ended and -1 for one it cannot wait on; both
    // leave the list. 0 (still running) keeps it.
    std::erase_if(g_openers, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

std::string HelpFilePath() {
    std::string exe = ProgramExecutablePath();
    size_t slash = exe.rfind('/');
    // With no slash in the executable path, the help file is looked for in the current folder.
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/quillmere.pdf";
}

std::string HomePageAddress() {
    std::string address = theDataSystem.GetParam(kHomePageSetting);
    return address.empty() ? kDefaultHomePage : address;
}

void SetDesktopOpenerForTest(const std::string& program) {
    std::lock_guard<std::mutex> guard(g_openerLock);
    g_opener = program.empty() ? "xdg-open" : program;
}
