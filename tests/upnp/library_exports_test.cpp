// build/libUpnp.so as a caller sees it: exactly the seven exports. Only the free function and
// the two firewall exports are called; the network exports are reached through the core alone.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "upnp/upnp_exports.h"

namespace {

// The names of the functions the library's dynamic symbol table defines.
std::set<std::string> ExportedFunctions(const std::string& library) {
    std::set<std::string> names;
    std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3 &&
            (type[0] == 'T' || type[0] == 'W' || type[0] == 'i'))
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(UpnpLibrary, ExportsExactlyTheSevenFunctions) {
    EXPECT_EQ(
        ExportedFunctions(QUILL_UPNP_LIBRARY),
        (std::set<std::string>{"_UPNPPortAdd", "_UPNPPortRemove", "_UPNPGetPortMapping", "_UPNPGetPortMappingFree",
                               "_UPNPGetIPAddress", "_FirewallAddApplication", "_FirewallRemoveApplication"}));
}

TEST(UpnpLibrary, FreeAndFirewallExportsThroughDlopen) {
    void* library = dlopen(QUILL_UPNP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto freeLists = reinterpret_cast<decltype(&_UPNPGetPortMappingFree)>(dlsym(library, "_UPNPGetPortMappingFree"));
    auto add = reinterpret_cast<decltype(&_FirewallAddApplication)>(dlsym(library, "_FirewallAddApplication"));
    auto remove = reinterpret_cast<decltype(&_FirewallRemoveApplication)>(dlsym(library, "_FirewallRemoveApplication"));
    ASSERT_TRUE(freeLists && add && remove);
    EXPECT_EQ(freeLists(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    // No firewall manager on Linux: the result of a missing firewall service.
    EXPECT_EQ(add("/opt/quillmere/quillmere", "Quillmere"), 1);
    EXPECT_EQ(add(nullptr, nullptr), 1);
    EXPECT_EQ(remove("/opt/quillmere/quillmere"), 1);
    // Internal names stay hidden.
    EXPECT_EQ(dlsym(library, "UpnpPortAdd"), nullptr);
    dlclose(library);
}

}  // namespace
