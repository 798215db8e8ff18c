/*
 * Finds where the program's files live: a non-empty environment override wins, otherwise the
 * directory of the executable as read from /proc/self/exe. File names are then joined onto that
 * folder.
 */
#include "platform/program_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

std::string ProgramExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        // readlink adds no NUL and cuts long targets silently, so a result that fills the buffer
        // may be cut; the buffer is doubled and the link read again.
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    const char* home = std::getenv("QUILLMERE_HOME");
    if (home && *home) {
        std::string folder(home);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    std::string exe = ProgramExecutablePath();
    size_t slash = exe.rfind('/');
    // No slash at all (an empty or relative result) falls back to the current directory.
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return exe.substr(0, slash);
}

std::string ProgramFilePath(const std::string& name) {
    std::string folder = ProgramFolder();
    // A "/" is added only when the folder does not already end in one, as "/" does.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + name;
}
