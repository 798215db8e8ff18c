#include "console/desktop_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <vector>

#include "data/config_settings.h"
#include "data/data_system.h"
#include "platform/program_folder.h"

extern char** environ;

namespace {

std::mutex g_openerLock;
std::string g_opener = "xdg-open";
std::vector<pid_t> g_openers;  // started and not yet collected

const char kDefaultHomePage[] = "https://quillmere.example/";

}  // namespace

bool OpenWithDesktop(const std::string& target) {
    std::lock_guard<std::mutex> guard(g_openerLock);
    std::string program = g_opener;
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    g_openers.push_back(pid);
    return true;
}

void ReapDesktopOpeners() {
    std::lock_guard<std::mutex> guard(g_openerLock);
    std::erase_if(g_openers, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

std::string HelpFilePath() {
    std::string exe = ProgramExecutablePath();
    size_t slash = exe.rfind('/');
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
