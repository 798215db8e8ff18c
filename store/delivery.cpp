// Header scan of a stored message and its delivery into local inboxes.

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mime/mime_address.h"
#include "mime/mime_encoded_word.h"
#include "platform/text.h"
#include "store/data_mail.h"
#include "store/staged_delivery.h"

namespace {

// Removes CR and LF characters at both ends.
std::string StripLineEnds(const std::string& line) {
    size_t b = 0, e = line.size();
    while (b < e && (line[b] == '\r' || line[b] == '\n')) ++b;
    while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n')) --e;
    return line.substr(b, e - b);
}

// Reads a text file one line at a time (the line without its LF), keeping at most
// kRoutedListBytes of each line: the rest of a longer line is read past and Cut() says so.
class LineReader {
public:
    explicit LineReader(const std::string& path) : m_file(std::fopen(path.c_str(), "rb")) {}
    ~LineReader() {
        if (m_file) std::fclose(m_file);
    }
    bool IsOpen() const { return m_file != nullptr; }
    // True when reading stopped on an error rather than at the end of the file.
    bool Failed() const { return m_file && std::ferror(m_file); }
    // Whether the last line read was longer than what was kept of it.
    bool Cut() const { return m_cut; }
    bool Next(std::string& line) {
        line.clear();
        m_cut = false;
        int c;
        bool any = false;
        while ((c = std::getc(m_file)) != EOF) {
            any = true;
            if (c == '\n') return true;
            if (line.size() < kRoutedListBytes) line.push_back(static_cast<char>(c));
            else m_cut = true;
        }
        return any;
    }

private:
    std::FILE* m_file;
    bool m_cut = false;
};

// Adds the addresses of one To or Cc list that have a domain to the record: the last one as
// user@domain to ToAddress, each one's name to ToNames.
void AddAddressList(MailInfo& info, std::string_view list) {
    ForEachAddress(list, [&info](const MimeAddress& address) {
        if (address.kind != MimeAddress::Mailbox || address.host.empty()) return true;
        info.ToAddress = address.mailbox;
        info.ToAddress.append(1, '@').append(address.host).append(1, ';');
        info.ToNames.append(address.name).append(1, ';');
        return true;
    });
}

// The first address of a From line that has a domain, as user@domain; "@" alone when none has.
std::string FirstAddress(std::string_view line) {
    std::string found = "@";
    ForEachAddress(line, [&found](const MimeAddress& address) {
        if (address.kind != MimeAddress::Mailbox || address.host.empty()) return true;
        found = address.mailbox + "@" + address.host;
        return false;
    });
    return found;
}

// Replaces the encoded words of one header line (at most kRoutedListBytes, as LineReader keeps
// it) by their text in UTF-8. The line is decoded whole: the bound of the result leaves room for
// text that takes more bytes in UTF-8 than in its charset.
std::string DecodeHeaderLine(const std::string& line) {
    CMimeEncodedWord decoder;
    decoder.SetInput(line.data(), static_cast<int>(line.size()), false);
    return decoder.DecodeToUtf8(static_cast<int>(4 * kRoutedListBytes));
}

}  // namespace

int CDataMail::ScanHeaders(MailInfo& info, const std::string& filePath) {
    LineReader reader(filePath);
    if (!reader.IsOpen()) return 0;

    auto isList = [](std::string_view line) { return StartsWithNoCase(line, "to:") || StartsWithNoCase(line, "cc:"); };
    size_t listBytes = 0;  // of To and Cc lists so far, as stored: the bound of what is looked at
    std::string raw;
    bool more = reader.Next(raw);
    bool afterList = false;  // raw ended an address list
    while (more) {
        const std::string stripped = StripLineEnds(raw);
        const bool lineCut = reader.Cut();  // the line was longer than what was kept of it
        // The line that ends a list is tested undecoded, unless it starts another list: every To
        // and Cc line is read as a first one is, whatever stands before it.
        const std::string line = afterList && !isList(stripped) ? stripped : DecodeHeaderLine(stripped);
        afterList = false;
        if (isList(line)) {
            // An address list: the rest of the line and its continuation lines (first character
            // dropped, joined without separator, not decoded). A line cut at kRoutedListBytes,
            // or lists beyond kRoutedListBytes, are read past and the lists count as cut.
            std::string list = line.substr(3);
            bool cut = lineCut;
            size_t bytes = stripped.size() > 3 ? stripped.size() - 3 : 0;
            while ((more = reader.Next(raw)) && !raw.empty() && (raw[0] == '\t' || raw[0] == ' ')) {
                bytes += raw.size();
                cut = cut || reader.Cut() || listBytes + bytes > kRoutedListBytes;
                if (!cut) list += StripLineEnds(raw).substr(1);
            }
            cut = cut || listBytes + bytes > kRoutedListBytes;
            if (cut) info.ListsCut = true;
            else AddAddressList(info, list);
            listBytes += bytes;
            afterList = true;
            continue;
        }
        if (StartsWithNoCase(line, "from:")) info.FromAddress = FirstAddress(std::string_view(line).substr(5));
        if (line.empty()) break;
        more = reader.Next(raw);
    }
    if (reader.Failed()) return 0;
    if (info.ListsCut) info.ToNames.clear();
    info.FilePath = filePath;
    return 1;
}

namespace {
std::atomic<void (*)(const char*)> g_deliveryStepHook{nullptr};
}  // namespace

void SetDeliveryStepHook(void (*hook)(const char* step)) { g_deliveryStepHook = hook; }

void DeliveryStep(const char* step) {
    if (auto hook = g_deliveryStepHook.load()) hook(step);
}

bool CDataMail::DeliverToLocal(const MailInfo& info) {
    CStagedDelivery copies(info.FilePath);
    std::string failed;
    return copies.StageLocal(info) && copies.Commit(failed);
}
