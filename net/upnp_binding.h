#pragma once
// The program's binding of the port-mapping library: libUpnp.so in the folder of the running
// executable, loaded by that full path (never searched for) and kept loaded. Each function
// passes its arguments to the export of the same name and returns its result, or 0 when the
// library or the export cannot be found. Texts are UTF-8.
// Offered: the program calls only CallFirewallAddApplication; the others only tests call.

#include <cstdint>
#include <string>

#include "upnp/upnp_exports.h"

// The full path of the library beside the running executable (empty when that cannot be read).
std::string UpnpLibraryPath();
// The address of export `name` of the library at `libraryPath`; null when either is missing.
void* FindUpnpExport(const std::string& libraryPath, const char* name);

int CallUPNPGetIPAddress(uint32_t* externalAddress, uint32_t* localAddress);
int CallUPNPGetPortMappingFree(StringList* descriptions, StringList* internalClients, StringList* externalPorts,
                               StringList* internalPorts, StringList* protocols);
int CallUPNPGetPortMapping(StringList** descriptions, StringList** internalClients, StringList** externalPorts,
                           StringList** internalPorts, StringList** protocols);
int CallUPNPPortAdd(const char* internalClient, int externalPort, int internalPort, const char* description,
                    const char* protocol, char* errorBuffer, int errorBufferSize);
int CallUPNPPortRemove(int externalPort, const char* protocol, char* errorBuffer, int errorBufferSize);
int CallFirewallRemoveApplication(const char* imagePath);
int CallFirewallAddApplication(const char* imagePath, const char* displayName);
