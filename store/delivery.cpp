// Header scan of a stored message and its delivery into local inboxes.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

// Adds the addresses of one To or Cc list to the record.
void AddAddressList(MailInfo& info, const std::string& list) {
    std::vector<std::string> pieces;
    SplitQuoted(list, ',', pieces);
    for (const std::string& piece : pieces) {
        std::string name, user, domain;
        ParseAddress(piece, name, user, domain);
        if (domain.empty()) continue;
        info.ToAddress = user + "@" + domain + ";";
        info.ToNames += name + ";";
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

void SplitQuoted(const std::string& text, char separator, std::vector<std::string>& pieces) {
    bool inQuotes = false;
    char previous = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' && previous != '\\') {
            inQuotes = !inQuotes;
        } else if (c == separator && !inQuotes) {
            size_t b = start, e = i;
            while (b < e && text[b] == '"') ++b;
            while (e > b && text[e - 1] == '"') --e;
            pieces.push_back(text.substr(b, e - b));
            start = i + 1;
        }
        previous = c;
    }
    pieces.push_back(text.substr(start));
}

std::string CleanDisplayName(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    if (b < e && text[b] == '"') ++b;
    if (e > b && text[e - 1] == '"') --e;
    std::string out;
    for (size_t i = b; i < e; ++i) {
        if (text[i] == '\\') {
            if (++i >= e) break;
        }
        out.push_back(text[i]);
    }
    return out;
}

bool ParseAddress(const std::string& input, std::string& name, std::string& user, std::string& domain) {
    name.clear();
    user.clear();
    domain.clear();
    std::string text = TrimSpace(input);
    std::string address;
    size_t lt = text.rfind('<');
    if (lt != std::string::npos && text.find('>') != std::string::npos) {
        name = CleanDisplayName(text.substr(0, lt));
        address = text.substr(lt + 1, text.size() - 1 > lt + 1 ? text.size() - 1 - (lt + 1) : 0);
    } else {
        if (!text.empty() && text[0] == '"') {
            size_t last = text.rfind('"');
            if (last > 0) {
                name = TrimSpace(text.substr(1, last - 1));
                address = text.substr(last + 1);
            } else {
                address = text.substr(1);
            }
        } else {
            address = text;
        }
        std::string cleaned;
        for (char c : address)
            if (c != '<' && c != '>') cleaned.push_back(c);
        address = TrimSpace(cleaned);
    }
    size_t at = address.rfind('@');
    if (at == std::string::npos) return false;
    user = address.substr(0, at);
    domain = address.substr(at + 1);
    return true;
}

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
            std::string name, user, domain;
            ParseAddress(line.substr(5), name, user, domain);
            info.FromAddress = user + "@" + domain;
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
