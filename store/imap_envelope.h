#pragma once
// The ENVELOPE of a message as IMAP shows it, built from its raw header lines.

#include <string>
#include <vector>

// "(date subject from sender reply-to to cc bcc in-reply-to message-id)". Values are unfolded
// but not decoded. The date is the Date field, else fallbackDate, else NIL.
std::string ImapEnvelope(const std::vector<std::string>& headerLines, const std::string& fallbackDate);

std::string EnvelopeAddressName(const std::string& text);
std::string EnvelopeAddressMailbox(const std::string& text);
std::string EnvelopeAddressHost(const std::string& text);
