#pragma once
// The texts that the gateway client sends and the small parsers of what it receives: pure
// functions, no sockets.

#include <cstdint>
#include <string>

// The SSDP search datagram (99 bytes; its HOST line names the standard multicast group).
std::string BuildSearchRequest();
// The description URL of a search answer: the text from the first "http://" up to the next "\r",
// when the datagram (up to its first zero byte) holds "200 OK" and such a URL; else false.
bool ParseSearchAnswer(const std::string& datagram, std::string& descriptionUrl);

// Splits "scheme://host[:port]/path": false without "://", without a "/" after the host, or
// with a control character (CR, LF, any byte below 0x20, DEL) anywhere in the URL. The
// port is read as atoi reads it, kept in 16 bits; 80 without one. An empty path becomes "/".
bool SplitUrl(const std::string& url, std::string& host, uint16_t& port, std::string& path);

// The GET of a device description.
std::string BuildDescriptionRequest(const std::string& path, const std::string& host, int port);

// The SOAP envelope of `action` of `serviceType` around the argument text.
std::string BuildSoapEnvelope(const std::string& action, const std::string& serviceType, const std::string& arguments);
// The HTTP header of a SOAP request whose envelope is `envelopeLength` bytes long.
std::string BuildSoapHeader(const std::string& path, const std::string& host, unsigned port,
                            const std::string& serviceType, const std::string& action, size_t envelopeLength);

// The argument texts of the four actions (texts go in as they are, without XML escaping).
std::string AddPortMappingArguments(uint16_t externalPort, const std::string& protocol, uint16_t internalPort,
                                    const std::string& internalClient, const std::string& description);
std::string DeletePortMappingArguments(uint16_t externalPort, const std::string& protocol);
std::string GetExternalIPAddressArguments();
std::string GetGenericPortMappingEntryArguments(int32_t index);

// "8080/TCP[web]-->192.168.1.20:80\r\n": external port, protocol, description, client, port.
std::string FormatMappingLine(const std::string& externalPort, const std::string& protocol,
                              const std::string& description, const std::string& internalClient,
                              const std::string& internalPort);
