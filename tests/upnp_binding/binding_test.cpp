// The program's binding of libUpnp.so. Built twice: beside the test module (the library is
// found) and alone in a folder without it (the library is missing).
#include <gtest/gtest.h>

#include <string>

#include "net/upnp_binding.h"
#include "platform/program_folder.h"

namespace {

#if QUILL_MODULE_BESIDE

// Looks up the module's TestModuleLastCall export by full path on every call. A null lookup yields
// "(no module)", so a later comparison fails instead of calling through null.
std::string LastCall() {
    auto last = reinterpret_cast<const char* (*)()>(FindUpnpExport(UpnpLibraryPath(), "TestModuleLastCall"));
    return last ? last() : "(no module)";
}

// The expected path is the executable's folder up to its last '/', plus "libUpnp.so"; for example,
// /opt/q/quillmere gives /opt/q/libUpnp.so.
TEST(UpnpBinding, FindsTheLibraryBesideTheExecutable) {
    std::string exe = ProgramExecutablePath();
    EXPECT_EQ(UpnpLibraryPath(), exe.substr(0, exe.rfind('/') + 1) + "libUpnp.so");
}

TEST(UpnpBinding, PassesArgumentsAndResultsThrough) {
    char buffer[32] = {};
    // 70000 does not fit a 16-bit port, so seeing "70000" in the recorded call shows the int
    // reaches the module unnarrowed. The buffer's size of 32 is passed through with it.
    EXPECT_EQ(CallUPNPPortAdd("192.168.1.20", 70000, 80, "web", "TCP", buffer, sizeof buffer), 41);
    EXPECT_EQ(LastCall(), "PortAdd 192.168.1.20 70000 80 web TCP 32");
    EXPECT_STREQ(buffer, "from module");

    // The lists start null so that the following checks prove each one was filled in by the call.
    StringList* lists[5] = {};
    EXPECT_EQ(CallUPNPGetPortMapping(&lists[0], &lists[1], &lists[2], &lists[3], &lists[4]), 42);
    for (StringList* list : lists) EXPECT_NE(list, nullptr);
    EXPECT_EQ(CallUPNPGetPortMappingFree(lists[0], lists[1], lists[2], lists[3], lists[4]), 43);
    // The count of 5 shows that every list handed out by GetPortMapping came back to the free call
    // unchanged.
    EXPECT_EQ(LastCall(), "GetPortMappingFree 5");

    uint32_t external = 0, local = 0;
    EXPECT_EQ(CallUPNPGetIPAddress(&external, &local), 44);
    // These values are the module's constants, so each output reached the caller as written.
    EXPECT_EQ(external, 0x01020304u);
    EXPECT_EQ(local, 0x05060708u);

    EXPECT_EQ(CallFirewallAddApplication("/opt/q/quillmere", "Quillmere"), 45);
    EXPECT_EQ(LastCall(), "FirewallAdd /opt/q/quillmere Quillmere");
    EXPECT_EQ(CallFirewallRemoveApplication("/opt/q/quillmere"), 46);
    EXPECT_EQ(LastCall(), "FirewallRemove /opt/q/quillmere");
}

TEST(UpnpBinding, MissingExportGivesZero) {
    // The module has no _UPNPPortRemove. The binding then answers 0 and leaves the caller's buffer
    // as it was.
    EXPECT_EQ(FindUpnpExport(UpnpLibraryPath(), "_UPNPPortRemove"), nullptr);
    char buffer[8] = "keep";
    EXPECT_EQ(CallUPNPPortRemove(8080, "TCP", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "keep");
}

#else

// Built without the library: every call answers 0 and writes no out-argument. The buffer keeps
// "keep", external keeps 7, and the lists stay null.
TEST(UpnpBinding, MissingLibraryGivesZero) {
    char buffer[8] = "keep";
    StringList* lists[5] = {};
    uint32_t external = 7, local = 9;
    EXPECT_EQ(CallUPNPPortAdd("192.168.1.20", 1, 1, "d", "TCP", buffer, sizeof buffer), 0);
    EXPECT_EQ(CallUPNPPortRemove(1, "TCP", buffer, sizeof buffer), 0);
    EXPECT_EQ(CallUPNPGetPortMapping(&lists[0], &lists[1], &lists[2], &lists[3], &lists[4]), 0);
    EXPECT_EQ(CallUPNPGetPortMappingFree(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(CallUPNPGetIPAddress(&external, &local), 0);
    EXPECT_EQ(CallFirewallAddApplication("/opt/q/quillmere", "Quillmere"), 0);
    EXPECT_EQ(CallFirewallRemoveApplication("/opt/q/quillmere"), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(external, 7u);
    for (StringList* list : lists) EXPECT_EQ(list, nullptr);
}

TEST(UpnpBinding, OnlyAFullPathIsLoaded) {
    // A bare name would make the loader search; the binding never asks for that.
    EXPECT_EQ(FindUpnpExport("libUpnp.so", "_FirewallAddApplication"), nullptr);
    // An empty path is also refused, not searched for.
    EXPECT_EQ(FindUpnpExport("", "_FirewallAddApplication"), nullptr);
}

#endif

}  // namespace
