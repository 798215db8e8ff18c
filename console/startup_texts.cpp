/*
 * Builds the start-up messages shown to the desktop user. Each function loads a resource format
 * string through Filled and fills it in with snprintf, passing strings as C strings and numbers as
 * ints in one fixed order.
 */
#include "console/startup_texts.h"

#include <cstdio>

#include "console/console_ids.h"
#include "platform/resource_strings.h"

namespace {

// The string of `id` (a printf format) filled in.
template <typename... Args>
std::string Filled(int id, Args... args) {
    const std::string format = LoadResourceString(id);
    char buffer[2048];
    // The resource format must take exactly these arguments in this order. Output longer than 2047
    // characters is cut off by snprintf.
    std::snprintf(buffer, sizeof buffer, format.c_str(), args...);
    return buffer;
}

}  // namespace

std::string DatabaseWaitText(const std::string& path) { return Filled(kStrDatabaseWait, path.c_str()); }

std::string DatabaseLockedText(const std::string& path, int seconds) {
    return Filled(kStrDatabaseLocked, path.c_str(), seconds);
}

std::string DatabaseUnreadableText(const std::string& path, const std::string& cause) {
    return Filled(kStrDatabaseUnreadable, path.c_str(), cause.c_str());
}

std::string StoredPortNote(const std::string& name, const std::string& text, int port) {
    return Filled(kStrStoredPortNotAPort, name.c_str(), text.c_str(), port);
}

std::string PortPrivilegeNote(const std::string& program) { return Filled(kStrPortPrivilegeNote, program.c_str()); }
