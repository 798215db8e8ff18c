// The seven exports of libUpnp.so: the entry points with the default configuration (the real
// multicast group, no loopback guard) and the firewall helper over the Linux backend. No
// exception leaves the library.
#include "upnp/firewall_helper.h"
#include "upnp/upnp_api.h"
#include "upnp/upnp_exports.h"

// extern "C" keeps the symbols unmangled so they can be looked up by name, and default visibility
// keeps them exported even if the rest is built hidden.
#define UPNP_EXPORT extern "C" __attribute__((visibility("default")))

UPNP_EXPORT int _UPNPPortAdd(const char* internalClient, int externalPort, int internalPort, const char* description,
                             const char* protocol, char* errorBuffer, int errorBufferSize) {
    try {
        // A fresh default UpnpConfig is built for each call, so no configuration is kept between
        // exports.
        return UpnpPortAdd(UpnpConfig(), internalClient, externalPort, internalPort, description, protocol, errorBuffer,
                           errorBufferSize);
    } catch (...) {
        // Every exception, not only an allocation failure, is reported as this text in the
        // caller's buffer, with 0 as the result.
        CopyErrorText("Out of memory.\n", errorBuffer, errorBufferSize);
        return 0;
    }
}

UPNP_EXPORT int _UPNPPortRemove(int externalPort, const char* protocol, char* errorBuffer, int errorBufferSize) {
    try {
        return UpnpPortRemove(UpnpConfig(), externalPort, protocol, errorBuffer, errorBufferSize);
    } catch (...) {
        CopyErrorText("Out of memory.\n", errorBuffer, errorBufferSize);
        return 0;
    }
}

UPNP_EXPORT int _UPNPGetPortMapping(StringList** descriptions, StringList** internalClients, StringList** externalPorts,
                                    StringList** internalPorts, StringList** protocols) {
    try {
        return UpnpGetPortMapping(UpnpConfig(), descriptions, internalClients, externalPorts, internalPorts, protocols);
    } catch (...) {
        // This entry point has no error buffer, so a throw only turns into 0.
        return 0;
    }
}

UPNP_EXPORT int _UPNPGetPortMappingFree(StringList* descriptions, StringList* internalClients,
                                        StringList* externalPorts, StringList* internalPorts, StringList* protocols) {
    // Passed straight through, with no UpnpConfig and no try block.
    return UpnpGetPortMappingFree(descriptions, internalClients, externalPorts, internalPorts, protocols);
}

UPNP_EXPORT int _UPNPGetIPAddress(uint32_t* externalAddress, uint32_t* localAddress) {
    try {
        return UpnpGetIPAddress(UpnpConfig(), externalAddress, localAddress);
    } catch (...) {
        return 0;
    }
}

UPNP_EXPORT int _FirewallAddApplication(const char* imagePath, const char* displayName) {
    // A new backend is made for each call. Its OpenProfile always fails, so both firewall exports
    // answer FW_WRONG_STATE (1) whatever the arguments.
    NoFirewallBackend backend;
    return FirewallAddApplicationWith(backend, imagePath, displayName);
}

UPNP_EXPORT int _FirewallRemoveApplication(const char* imagePath) {
    NoFirewallBackend backend;
    return FirewallRemoveApplicationWith(backend, imagePath);
}
