// Fuzzes the body structure of arbitrary message files: the text must always be one balanced
// IMAP list whose strings are properly quoted or sent as literals of the right size. The
// sections of nested parts must stay within the message.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/mime_message.h"
#include "store/data_mail.h"
#include "store/imap_sections.h"
#include "store/imap_views.h"

namespace {

// Aborting rather than using assert keeps the check active in builds that define NDEBUG, and the
// fuzzer records the input as a crash.
void Check(bool ok) {
    if (!ok) std::abort();
}

// Makes one pass over the text. Parentheses change the depth, a quoted string is scanned to its
// closing quote, a literal is skipped by its announced size, and any other byte must be printable
// ASCII. Example: for "{3}\r\nabc", close is 2 and n is 3, so i jumps to 2 + 3 + 3 = 8, the end of
// the text.
void CheckStructure(const std::string& s) {
    int depth = 0;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            // A closing parenthesis before its opener takes the depth below zero.
            Check(--depth >= 0);
            ++i;
        } else if (c == '"') {
            for (++i;; ++i) {
                Check(i < s.size());
                unsigned char q = static_cast<unsigned char>(s[i]);
                // Quoted strings may hold only 7-bit bytes other than CR, LF and NUL; anything
                // else has to go out as a literal.
                Check(q != '\r' && q != '\n' && q != 0 && q < 0x80);
                if (q == '\\') {
                    // A backslash may escape only a quote or a backslash, and the escaped byte is
                    // stepped over so that an escaped quote does not end the string.
                    Check(i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\'));
                    ++i;
                } else if (q == '"') {
                    ++i;
                    break;
                }
            }
        } else if (c == '{') {
            size_t close = s.find('}', i);
            // Requiring close > i + 1 means at least one byte stands between the braces.
            Check(close != std::string::npos && close > i + 1);
            size_t n = std::strtoul(s.substr(i + 1, close - i - 1).c_str(), nullptr, 10);
            // The announced size must be followed by CR LF, and its n bytes must lie within the
            // text.
            Check(s.compare(close + 1, 2, "\r\n") == 0 && close + 3 + n <= s.size());
            i = close + 3 + n;
        } else {
            Check(c >= 0x20 && c < 0x7f);
            ++i;
        }
    }
    Check(depth == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    CWireFormReader reader(CWireFormReader::View::Imap);
    // The fuzz input passes through the IMAP view first, so the message is parsed from the bytes
    // that IMAP would show.
    reader.Feed(reinterpret_cast<const char*>(data), size, text);
    CMimeMessage message;
    message.Load(text.c_str(), static_cast<int>(text.size()));
    std::string structure = theDataMail.BuildBodyStructure(message, 0);
    Check(!structure.empty());
    CheckStructure(structure);
    CMimeMessage again;
    again.Load(text.c_str(), static_cast<int>(text.size()));
    // A second message is loaded from the same text and built with the extra false argument, and
    // its result must pass the same check.
    CheckStructure(theDataMail.BuildBodyStructure(again, 0, false));
    const ImapSection sections[] = {
        {{1}, ImapSection::Whole, {}},
        {{1}, ImapSection::Mime, {}},
        {{2, 1}, ImapSection::Whole, {}},
        {{2}, ImapSection::Header, {}},
        {{2}, ImapSection::Text, {}},
        {{1, 1, 2}, ImapSection::Mime, {}},
        {{3}, ImapSection::HeaderFieldsNot, {"From"}},
    };
    // Includes paths that most inputs lack, such as part 3 or part 1.1.2. Even for an empty text,
    // a section may hold at most 2 bytes.
    for (const ImapSection& section : sections) Check(ImapSectionText(text, section).size() <= 2 * text.size() + 2);
    return 0;
}
