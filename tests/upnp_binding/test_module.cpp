// A stand-in for libUpnp.so for the binding's tests: six of the seven exports (not
// _UPNPPortRemove), each remembering its arguments and answering a result of its own.
// _FirewallAddApplication also appends "path|name" to the file that QUILL_UPNP_TEST_RECORD
// names, so that a test can see the program's start-up call.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "upnp/upnp_exports.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::string g_lastCall;
StringList g_list = {0, nullptr};

std::string Text(const char* text) { return text ? text : "(null)"; }
}  // namespace

TEST_EXPORT const char* TestModuleLastCall() { return g_lastCall.c_str(); }

TEST_EXPORT int _UPNPPortAdd(const char* internalClient, int externalPort, int internalPort, const char* description,
                             const char* protocol, char* errorBuffer, int errorBufferSize) {
    g_lastCall = "PortAdd " + Text(internalClient) + " " + std::to_string(externalPort) + " " +
                 std::to_string(internalPort) + " " + Text(description) + " " + Text(protocol) + " " +
                 std::to_string(errorBufferSize);
    if (errorBuffer && errorBufferSize > 2) std::snprintf(errorBuffer, errorBufferSize, "from module");
    return 41;
}

TEST_EXPORT int _UPNPGetPortMapping(StringList** a, StringList** b, StringList** c, StringList** d, StringList** e) {
    g_lastCall = "GetPortMapping";
    for (StringList** out : {a, b, c, d, e}) *out = &g_list;
    return 42;
}

TEST_EXPORT int _UPNPGetPortMappingFree(StringList* a, StringList* b, StringList* c, StringList* d, StringList* e) {
    int same = 0;
    for (StringList* list : {a, b, c, d, e}) same += list == &g_list;
    g_lastCall = "GetPortMappingFree " + std::to_string(same);
    return 43;
}

TEST_EXPORT int _UPNPGetIPAddress(uint32_t* externalAddress, uint32_t* localAddress) {
    g_lastCall = "GetIPAddress";
    *externalAddress = 0x01020304;
    *localAddress = 0x05060708;
    return 44;
}

TEST_EXPORT int _FirewallAddApplication(const char* imagePath, const char* displayName) {
    g_lastCall = "FirewallAdd " + Text(imagePath) + " " + Text(displayName);
    if (const char* record = std::getenv("QUILL_UPNP_TEST_RECORD")) {
        if (FILE* f = std::fopen(record, "a")) {
            std::fprintf(f, "%s|%s\n", Text(imagePath).c_str(), Text(displayName).c_str());
            std::fclose(f);
        }
    }
    return 45;
}

TEST_EXPORT int _FirewallRemoveApplication(const char* imagePath) {
    g_lastCall = "FirewallRemove " + Text(imagePath);
    return 46;
}
