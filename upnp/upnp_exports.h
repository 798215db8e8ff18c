/* The seven functions that libUpnp.so exports, as plain C. The program's binding and the
   library both include this header; nothing of C++ crosses the boundary. Texts are
   zero-terminated UTF-8; results are 32-bit ints. */
#ifndef QUILL_UPNP_EXPORTS_H
#define QUILL_UPNP_EXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A list of zero-terminated texts in index order. The library creates and releases it
   (_UPNPGetPortMapping, _UPNPGetPortMappingFree); a caller only reads it. */
typedef struct StringList {
    int32_t count;
    char** items;
} StringList;

/* Maps `externalPort` (low 16 bits) on the gateway to `internalClient`:`internalPort`.
   1 when the gateway accepted, else 0; `errorBuffer` (may be null) receives the failure text,
   cut to `errorBufferSize` - 1 bytes and zero-padded, or an empty text after a success. */
int _UPNPPortAdd(const char* internalClient, int externalPort, int internalPort, const char* description,
                 const char* protocol, char* errorBuffer, int errorBufferSize);
/* Deletes the gateway's mapping of `externalPort`/`protocol`; 1 or 0, texts as above. */
int _UPNPPortRemove(int externalPort, const char* protocol, char* errorBuffer, int errorBufferSize);
/* Reads the gateway's mapping table. Five lists are handed out after every call, empty after
   a failure; they belong to the caller until _UPNPGetPortMappingFree. 1 when the table was
   read to its end. */
int _UPNPGetPortMapping(StringList** descriptions, StringList** internalClients, StringList** externalPorts,
                        StringList** internalPorts, StringList** protocols);
/* Releases lists of _UPNPGetPortMapping; any pointer may be null. Always 1. */
int _UPNPGetPortMappingFree(StringList* descriptions, StringList* internalClients, StringList* externalPorts,
                            StringList* internalPorts, StringList* protocols);
/* The gateway's external IPv4 address and this machine's address on the gateway's network,
   both in network byte order. 1 when both were written; on failure neither is touched. */
int _UPNPGetIPAddress(uint32_t* externalAddress, uint32_t* localAddress);
/* Firewall entries of a program; the result is an FW_ERROR_CODE (0 success). On Linux there
   is no per-program firewall list: both answer 1. */
int _FirewallAddApplication(const char* imagePath, const char* displayName);
int _FirewallRemoveApplication(const char* imagePath);

#ifdef __cplusplus
}
#endif

#endif
