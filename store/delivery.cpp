// Header scan of a stored message and its delivery into local inboxes.

#include <algorithm>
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

// Reads a text file one line at a time (the line without its LF).
class LineReader {
public:
    explicit LineReader(const std::string& path) : m_file(std::fopen(path.c_str(), "rb")) {}
    ~LineReader() {
        if (m_file) std::fclose(m_file);
    }
    bool IsOpen() const { return m_file != nullptr; }
    // True when reading stopped on an error rather than at the end of the file.
    bool Failed() const { return m_file && std::ferror(m_file); }
    bool Next(std::string& line) {
        line.clear();
        int c;
        bool any = false;
        while ((c = std::getc(m_file)) != EOF) {
            any = true;
            if (c == '\n') return true;
            line.push_back(static_cast<char>(c));
        }
        return any;
    }

private:
    std::FILE* m_file;
};

// The addresses of a list that have a domain, as user@domain.
std::vector<std::pair<std::string, const MimeAddress*>> AddressesWithDomain(const std::vector<MimeAddress>& list) {
    std::vector<std::pair<std::string, const MimeAddress*>> out;
    for (const MimeAddress& address : list) {
        if (address.kind != MimeAddress::Mailbox || address.host.empty()) continue;
        std::string text = address.mailbox;
        text.append(1, '@').append(address.host);
        out.emplace_back(std::move(text), &address);
    }
    return out;
}

// Adds the addresses of one To or Cc list to the record.
void AddAddressList(MailInfo& info, const std::string& list) {
    const std::vector<MimeAddress> addresses = ParseAddressList(list);
    for (const auto& [text, address] : AddressesWithDomain(addresses)) {
        info.ToAddress = text + ";";
        info.ToNames += address->name + ";";
    }
}

// Replaces the encoded words of one header line by their text in UTF-8. The line is decoded from
// its first 4096 bytes, and the result holds at most 4095 bytes.
std::string DecodeHeaderLine(const std::string& line) {
    CMimeEncodedWord decoder;
    decoder.SetInput(line.data(), static_cast<int>(std::min<size_t>(line.size(), 4096)), false);
    return decoder.DecodeToUtf8(4095);
}

}  // namespace

int CDataMail::ScanHeaders(MailInfo& info, const std::string& filePath) {
    LineReader reader(filePath);
    if (!reader.IsOpen()) return 0;

    std::string raw;
    bool more = reader.Next(raw);
    while (more) {
        std::string line = DecodeHeaderLine(StripLineEnds(raw));
        // An address list: the rest of the line and its continuation lines (first character
        // dropped, joined without separator, not decoded). The first other line becomes the
        // current line, undecoded; false at the end of the file.
        auto readList = [&](std::string list) {
            std::string next;
            bool got = reader.Next(next);
            while (got && !next.empty() && (next[0] == '\t' || next[0] == ' ')) {
                list += StripLineEnds(next).substr(1);
                got = reader.Next(next);
            }
            AddAddressList(info, list);
            line = got ? StripLineEnds(next) : std::string();
            return got;
        };
        if (StartsWithNoCase(line, "to:") && !readList(line.substr(3))) break;
        if (StartsWithNoCase(line, "cc:") && !readList(line.substr(3))) break;
        if (StartsWithNoCase(line, "from:")) {
            // The first address of the line; "@" alone when it holds none.
            const std::vector<MimeAddress> addresses = ParseAddressList(line.substr(5));
            const auto found = AddressesWithDomain(addresses);
            info.FromAddress = found.empty() ? std::string("@") : found.front().first;
        }
        if (line.empty()) break;
        more = reader.Next(raw);
    }
    if (reader.Failed()) return 0;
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
