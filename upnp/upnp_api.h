#pragma once
// The port-mapping entry points behind the library's exports, with the configuration as their
// first argument. Each call builds one session, finds the gateway from scratch and runs one
// action; nothing is kept between calls.

#include <cstdint>

#include "upnp/upnp_exports.h"
#include "upnp/upnp_session.h"

int UpnpPortAdd(const UpnpConfig& config, const char* internalClient, int externalPort, int internalPort,
                const char* description, const char* protocol, char* errorBuffer, int errorBufferSize);
int UpnpPortRemove(const UpnpConfig& config, int externalPort, const char* protocol, char* errorBuffer,
                   int errorBufferSize);
int UpnpGetPortMapping(const UpnpConfig& config, StringList** descriptions, StringList** internalClients,
                       StringList** externalPorts, StringList** internalPorts, StringList** protocols);
int UpnpGetPortMappingFree(StringList* descriptions, StringList* internalClients, StringList* externalPorts,
                           StringList* internalPorts, StringList* protocols);
int UpnpGetIPAddress(const UpnpConfig& config, uint32_t* externalAddress, uint32_t* localAddress);

// Writes `text` into the caller's buffer: cut to size - 1 bytes, zero bytes up to the end.
// Nothing is written to a null buffer or a size below 1.
void CopyErrorText(const char* text, char* buffer, int size);
