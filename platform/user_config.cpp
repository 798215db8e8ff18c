/*
 * Finds the user's configuration folder from the environment, or from the effective user's
 * password entry when HOME is unset or empty.
 */
#include "platform/user_config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

std::string UserConfigHome() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored.
    if (xdg && xdg[0] == '/') return xdg;
    std::string home;
    if (const char* h = getenv("HOME"); h && h[0]) {
        home = h;
    } else {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when it has no limit, so 16384 bytes are used then.
        std::vector<char> buf(size > 0 ? size_t(size) : 16384);
        passwd pw{};
        passwd* result = nullptr;
        if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && pw.pw_dir) home = pw.pw_dir;
    }
    return home + "/.config";
}
