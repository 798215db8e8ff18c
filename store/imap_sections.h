#pragma once
// The sections of a message that FETCH BODY[...] names: part numbers to any depth (bounded by
// the nesting the MIME model keeps), the header, selected header fields, the text and the MIME
// header of a part.

#include <string>
#include <string_view>
#include <vector>

#include "store/imap_header_lines.h"

struct ImapSection {
    enum Kind { Whole, Header, HeaderFields, HeaderFieldsNot, Text, Mime };
    std::vector<int> part;  // part numbers from the outermost; empty for the message
    Kind kind = Whole;
    std::vector<std::string> fields;  // the names of HeaderFields and HeaderFieldsNot
};

// The header lines of a message text without their line ends, up to its empty line.
ImapHeaderLines SplitHeaderLines(std::string_view text);

// The named fields of the header (or all others when exclude), each with its continuation
// lines, then the empty line.
std::string SelectHeaderFields(const ImapHeaderLines& headerLines, const std::vector<std::string>& names,
                               bool exclude = false);

// The bytes of a section of a message text as IMAP shows it; empty when there is no such part.
std::string ImapSectionText(const std::string& messageText, const ImapSection& section);
