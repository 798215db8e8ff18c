// Fuzzes the IMAP command line parsing (tag and command split, astrings with literals) and the
// mailbox name codec. The first byte chooses how the rest is used.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/imap/imap_mailbox_names.h"
#include "platform/imap_string.h"
#include "services/imap/imap_parse.h"

namespace {

void ParseLine(const std::string& input) {
    // The line goes up to the first NUL (as the line reader delivers text); what follows feeds
    // the literals that the arguments ask for.
    size_t nul = input.find('\0');
    std::string line = input.substr(0, nul);
    std::string feed = nul == std::string::npos ? "" : input.substr(nul + 1);
    ImapCommandLine command;
    if (!SplitImapCommandLine(line, command)) return;
    CImapArgReader reader(command.args, [&feed](size_t count, std::string& data, std::string& rest) {
        if (feed.size() < count) return 0;
        data = feed.substr(0, count);
        feed.erase(0, count);
        size_t lf = feed.find('\n');
        rest = feed.substr(0, lf);
        feed = lf == std::string::npos ? "" : feed.substr(lf + 1);
        return 1;
    });
    std::string value;
    for (int i = 0; i < 64 && !reader.AtEnd(); ++i) {
        if (reader.ReadAstring(value) != kImapParseOk) break;
        if (value.size() > kMaxImapArgLiteral + line.size() + 8192) abort();
    }
}

void Names(const std::string& input) {
    std::string folder = MailboxNameToFolderName(input);
    IsUsableFolderName(folder);
    // Whatever a client sends decodes to text that survives a listing and a new decoding.
    std::string once = MailboxNameToFolderName(FolderNameToMailboxName(folder));
    if (MailboxNameToFolderName(FolderNameToMailboxName(once)) != once) abort();
    // The listed form is printable ASCII.
    for (unsigned char c : FolderNameToMailboxName(input))
        if (c < 0x20 || c > 0x7E) abort();
    std::string quoted = ImapQuoteIfNeeded(input);
    (void)quoted;
}

void Pattern(const std::string& input) {
    size_t split = input.find('\n');
    if (split == std::string::npos) return;
    MatchMailboxPattern(input.substr(0, split).substr(0, 512), input.substr(split + 1).substr(0, 512));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: ParseLine(input); break;
    case 1: Names(input); break;
    default: Pattern(input); break;
    }
    return 0;
}
