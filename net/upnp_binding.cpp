/*
 * Looks up the port-mapping library's exports by name each time one is called. Every Call* wrapper
 * goes through CallExport, which takes the path from UpnpLibraryPath and the address from
 * FindUpnpExport, then calls the export through a pointer of the type declared for it. No handle
 * or address is kept between calls, so each call rebuilds the path, opens the library and looks
 * the name up again.
 */
#include "net/upnp_binding.h"

#include <dlfcn.h>

#include "platform/program_folder.h"

namespace {

// Calls export `name` of type `Function` (its declaration in upnp_exports.h), or answers 0.
template <typename Function, typename... Args>
int CallExport(const char* name, Args... args) {
    // A missing library or export gives callers the same answer as an export that itself returns
    // 0.
    void* address = FindUpnpExport(UpnpLibraryPath(), name);
    if (!address) return 0;
    return reinterpret_cast<Function*>(address)(args...);
}

}  // namespace

std::string UpnpLibraryPath() {
    std::string exe = ProgramExecutablePath();
    // Example: "/opt/app/bin/server" gives "/opt/app/bin/libUpnp.so"; an executable path without a
    // slash gives an empty path, which FindUpnpExport refuses.
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return std::string();
    return exe.substr(0, slash + 1) + "libUpnp.so";
}

void* FindUpnpExport(const std::string& libraryPath, const char* name) {
    // dlopen searches the loader's paths for a name without a slash and reads a relative path
    // against the working directory; only a path starting with "/" is opened exactly as given.
    if (libraryPath.empty() || libraryPath[0] != '/') return nullptr;
    // Loaded again on every call (the loader counts the loads) and never closed.
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    // With RTLD_NOW, a library whose symbols cannot all be resolved fails here, not at the first
    // call of an export.
    if (!library) return nullptr;
    return dlsym(library, name);
}

int CallUPNPGetIPAddress(uint32_t* externalAddress, uint32_t* localAddress) {
    return CallExport<decltype(_UPNPGetIPAddress)>("_UPNPGetIPAddress", externalAddress, localAddress);
}

int CallUPNPGetPortMappingFree(StringList* descriptions, StringList* internalClients, StringList* externalPorts,
                               StringList* internalPorts, StringList* protocols) {
    return CallExport<decltype(_UPNPGetPortMappingFree)>("_UPNPGetPortMappingFree", descriptions, internalClients,
                                                         externalPorts, internalPorts, protocols);
}

int CallUPNPGetPortMapping(StringList** descriptions, StringList** internalClients, StringList** externalPorts,
                           StringList** internalPorts, StringList** protocols) {
    return CallExport<decltype(_UPNPGetPortMapping)>("_UPNPGetPortMapping", descriptions, internalClients,
                                                     externalPorts, internalPorts, protocols);
}

int CallUPNPPortAdd(const char* internalClient, int externalPort, int internalPort, const char* description,
                    const char* protocol, char* errorBuffer, int errorBufferSize) {
    return CallExport<decltype(_UPNPPortAdd)>("_UPNPPortAdd", internalClient, externalPort, internalPort, description,
                                              protocol, errorBuffer, errorBufferSize);
}

int CallUPNPPortRemove(int externalPort, const char* protocol, char* errorBuffer, int errorBufferSize) {
    return CallExport<decltype(_UPNPPortRemove)>("_UPNPPortRemove", externalPort, protocol, errorBuffer,
                                                 errorBufferSize);
}

int CallFirewallRemoveApplication(const char* imagePath) {
    return CallExport<decltype(_FirewallRemoveApplication)>("_FirewallRemoveApplication", imagePath);
}

int CallFirewallAddApplication(const char* imagePath, const char* displayName) {
    return CallExport<decltype(_FirewallAddApplication)>("_FirewallAddApplication", imagePath, displayName);
}
