#pragma once
// How a string goes into an IMAP response: as an atom, a quoted string or a literal.

#include <cstddef>
#include <string>
#include <string_view>

// The announcement "{size}\r\n" that a literal of size bytes follows.
std::string ImapLiteralPrefix(size_t size);

// A value inside an IMAP response: a quoted string with \ and " escaped, or a literal
// "{n}\r\n" + value when the value holds CR, LF, NUL or 8-bit bytes.
std::string ImapQuoted(std::string_view value);

// A name as it goes into a reply: as it stands when it is a non-empty atom, otherwise a quoted
// string with "\" and '"' escaped.
std::string ImapQuoteIfNeeded(const std::string& text);
