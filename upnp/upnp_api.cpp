/*
 * Implements the exported port-mapping calls. Each call builds a fresh UpnpSession, checks its
 * pointers and sets one attempt, then finds the gateway and runs one action. The add and remove
 * calls copy the session's last error into the caller's buffer. The mapping table comes back as
 * five heap StringLists that only NewList builds and only FreeList releases.
 */
#include "upnp/upnp_api.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kMissingArguments = "The internal client and the protocol must be given.\n";

// calloc leaves count 0 and items null, so an empty vector or a failed items allocation still
// yields a list FreeList can release. A failed copy ends the loop, and count then holds only the
// copies made.
StringList* NewList(const std::vector<std::string>& items) {
    auto* list = static_cast<StringList*>(std::calloc(1, sizeof(StringList)));
    if (!list) return nullptr;
    if (items.empty()) return list;
    list->items = static_cast<char**>(std::calloc(items.size(), sizeof(char*)));
    if (!list->items) return list;
    for (const std::string& item : items) {
        char* copy = static_cast<char*>(std::malloc(item.size() + 1));
        if (!copy) break;
        std::memcpy(copy, item.c_str(), item.size() + 1);
        list->items[list->count++] = copy;
    }
    return list;
}

// Frees exactly count items, so a partly filled list from NewList never touches unset slots; a
// null list is ignored.
void FreeList(StringList* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) std::free(list->items[i]);
    std::free(list->items);
    std::free(list);
}

}  // namespace

void CopyErrorText(const char* text, char* buffer, int size) {
    if (!buffer || size < 1) return;
    // Example: size 8 and a 20-byte text copy 7 bytes; the memset then zeroes the remaining byte.
    size_t length = std::min(std::strlen(text), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, length);
    std::memset(buffer + length, 0, static_cast<size_t>(size) - length);
}

int UpnpPortAdd(const UpnpConfig& config, const char* internalClient, int externalPort, int internalPort,
                const char* description, const char* protocol, char* errorBuffer, int errorBufferSize) {
    UpnpSession session(config);
    int result = 0;
    // Both texts are required before any network traffic, and this error text leaves through the
    // same copy below.
    if (!internalClient || !protocol) {
        session.lastError = kMissingArguments;
    } else {
        session.Init(1);
        // The ports are cut to 16 bits, so 70000 becomes 4464, and a null description is sent as
        // an empty one. A failed FindGateway skips the action and keeps its own error text.
        result = session.FindGateway() && session.AddPortMapping(description ? description : "", internalClient,
                                                                 static_cast<uint16_t>(externalPort),
                                                                 static_cast<uint16_t>(internalPort), protocol);
    }
    // Reached on every path, so a given buffer is always rewritten.
    CopyErrorText(session.GetLastErrorText(), errorBuffer, errorBufferSize);
    return result;
}

int UpnpPortRemove(const UpnpConfig& config, int externalPort, const char* protocol, char* errorBuffer,
                   int errorBufferSize) {
    UpnpSession session(config);
    int result = 0;
    if (!protocol) {
        session.lastError = kMissingArguments;
    } else {
        session.Init(1);
        result = session.FindGateway() && session.DeletePortMapping(static_cast<uint16_t>(externalPort), protocol);
    }
    CopyErrorText(session.GetLastErrorText(), errorBuffer, errorBufferSize);
    return result;
}

int UpnpGetPortMapping(const UpnpConfig& config, StringList** descriptions, StringList** internalClients,
                       StringList** externalPorts, StringList** internalPorts, StringList** protocols) {
    StringList** outs[] = {descriptions, internalClients, externalPorts, internalPorts, protocols};
    // Each given pointer first receives an empty list, so the caller has lists to free even when a
    // later step fails.
    for (StringList** out : outs)
        if (out) *out = NewList({});
    // A null pointer or a failed allocation returns 0 before any search.
    for (StringList** out : outs)
        if (!out || !*out) return 0;
    UpnpSession session(config);
    session.Init(1);
    std::vector<std::string> lists[5];
    // The lists are filled in the same order as outs, so lists[i] belongs to *outs[i].
    if (!session.FindGateway() || !session.CopyMappings(lists[0], lists[1], lists[2], lists[3], lists[4])) return 0;
    for (int i = 0; i < 5; ++i) {
        StringList* filled = NewList(lists[i]);
        if (!filled) return 0;
        // The placeholder is freed only once its replacement exists. If a later NewList fails, the
        // earlier outs keep filled lists and the rest stay empty.
        FreeList(*outs[i]);
        *outs[i] = filled;
    }
    return 1;
}

int UpnpGetPortMappingFree(StringList* descriptions, StringList* internalClients, StringList* externalPorts,
                           StringList* internalPorts, StringList* protocols) {
    for (StringList* list : {descriptions, internalClients, externalPorts, internalPorts, protocols}) FreeList(list);
    return 1;
}

// Both pointers are required, and the addresses are written only through GetExternalIPAddress.
int UpnpGetIPAddress(const UpnpConfig& config, uint32_t* externalAddress, uint32_t* localAddress) {
    if (!externalAddress || !localAddress) return 0;
    UpnpSession session(config);
    session.Init(1);
    return session.FindGateway() && session.GetExternalIPAddress(externalAddress, localAddress);
}
