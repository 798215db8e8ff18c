#pragma once
// The ENVELOPE of a message as IMAP shows it, built from its raw header lines.

#include <functional>
#include <string>
#include <string_view>

#include "store/imap_header_lines.h"

// "(date subject from sender reply-to to cc bcc in-reply-to message-id)". Values are unfolded
// but not decoded; a field the message lacks is NIL (Sender and Reply-To take From's addresses).
// The text goes to `out` piece by piece as it is made, so that a long address list is never
// held whole a second time.
void ImapEnvelope(const ImapHeaderLines& headerLines, const std::function<void(std::string_view)>& out);
// The same in one text.
std::string ImapEnvelope(const ImapHeaderLines& headerLines);
