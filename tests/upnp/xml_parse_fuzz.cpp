// Fuzzes what a gateway's replies go through: the XML parser, the walk of a device description
// and the parsing of a mapping entry. A description comes from any host that answered the
// search, so no input may crash, hang or exhaust the parser.

#include <cstddef>
#include <cstdint>
#include <string>

#include "upnp/upnp_session.h"
#include "upnp/xml_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    XMLNode::Parse(text.c_str());
    UpnpSession session;
    session.descriptionUrl = "http://127.0.0.1:5000/rootDesc.xml";
    session.descriptionText = text;
    session.ParseDescription();
    session.replyText = text;
    session.ParseMappingEntry();
    return 0;
}
