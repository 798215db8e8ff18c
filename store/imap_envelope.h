#pragma once
// The ENVELOPE of a message as IMAP shows it, built from its raw header lines.

#include <string>
#include <vector>

// "(date subject from sender reply-to to cc bcc in-reply-to message-id)". Values are unfolded
// but not decoded; a field the message lacks is NIL (Sender and Reply-To take From's addresses).
std::string ImapEnvelope(const std::vector<std::string>& headerLines);
