#include "store/imap_sections.h"

#include <list>

#include "mime/mime_message.h"
#include "platform/text.h"

namespace {

bool IsContinuation(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

bool IsMessagePart(const CMimeBody& body) {
    return LowerAscii(body.GetMainType()) == "message" && LowerAscii(body.GetSubType()) == "rfc822";
}

// A body of the model with the place of its text in the message text.
struct Entity {
    CMimeBody* body = nullptr;
    size_t base = 0;  // where the data of the body's Load began in the message text

    size_t Start() const { return base + static_cast<size_t>(body->GetTextStart()); }
    size_t HeaderEnd() const { return Start() + static_cast<size_t>(body->GetHeaderLength()); }
    size_t End() const { return Start() + static_cast<size_t>(body->GetTextLength()); }
};

}  // namespace

ImapHeaderLines SplitHeaderLines(std::string_view text) {
    ImapHeaderLines lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
        if (cut == start) break;  // the empty line
        lines.Add(text.substr(start, cut - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

std::string SelectHeaderFields(const ImapHeaderLines& headerLines, const std::vector<std::string>& names,
                               bool exclude) {
    std::string out;
    bool taking = false;
    for (std::string_view line : headerLines) {
        if (IsContinuation(line)) {
            if (taking) out.append(line).append("\r\n");
            continue;
        }
        size_t colon = line.find(':');
        bool named = false;
        if (colon != std::string::npos) {
            std::string name = TrimSpace(line.substr(0, colon));
            for (const std::string& wanted : names)
                if (name.size() == wanted.size() && StartsWithNoCase(name, wanted)) named = true;
        }
        taking = colon != std::string::npos && named != exclude;
        if (taking) out.append(line).append("\r\n");
    }
    return out + "\r\n";
}

std::string ImapSectionText(const std::string& text, const ImapSection& section) {
    if (text.size() > static_cast<size_t>(INT32_MAX - 8)) return std::string();
    // Messages inside message/rfc822 parts are loaded from the text where they stand; the part's
    // own copy of them is let go, so that a chain of such parts holds the text about once.
    std::list<CMimeMessage> messages(1);
    messages.front().Load(text.c_str(), static_cast<int>(text.size()));
    Entity at{&messages.front(), 0};
    bool isMessage = true;  // at is a whole message, not a part of one
    auto enterMessage = [&]() {
        size_t start = at.HeaderEnd(), end = std::max(start, at.End());
        at.body->FreeBuffer();
        messages.emplace_back();
        messages.back().Load(text.c_str() + start, static_cast<int>(end - start));
        at = Entity{&messages.back(), start};
        isMessage = true;
    };
    for (int number : section.part) {
        if (!isMessage && IsMessagePart(*at.body)) enterMessage();
        const auto& parts = at.body->GetParts();
        if (at.body->IsMultiPart() && !parts.empty()) {
            if (number < 1 || static_cast<size_t>(number) > parts.size()) return std::string();
            auto it = parts.begin();
            std::advance(it, number - 1);
            at.body = *it;
        } else if (number != 1 || !isMessage) {
            return std::string();  // a message that is not multipart has part 1 only: its body
        }
        isMessage = false;
    }
    const size_t start = std::min(at.Start(), text.size());
    const size_t headerEnd = std::min(std::max(at.HeaderEnd(), start), text.size());
    const size_t end = std::min(std::max(at.End(), headerEnd), text.size());
    switch (section.kind) {
    case ImapSection::Whole:
        if (section.part.empty()) return text;
        return text.substr(headerEnd, end - headerEnd);
    case ImapSection::Mime: return section.part.empty() ? std::string() : text.substr(start, headerEnd - start);
    default: break;
    }
    // HEADER, HEADER.FIELDS and TEXT belong to a message: the whole or a message/rfc822 part.
    if (!isMessage) {
        if (!IsMessagePart(*at.body)) return std::string();
        enterMessage();
    }
    const size_t mStart = std::min(at.Start(), text.size());
    const size_t mHeaderEnd = std::min(std::max(at.HeaderEnd(), mStart), text.size());
    const size_t mEnd = std::min(std::max(at.End(), mHeaderEnd), text.size());
    switch (section.kind) {
    case ImapSection::Header: return text.substr(mStart, mHeaderEnd - mStart);
    case ImapSection::Text: return text.substr(mHeaderEnd, mEnd - mHeaderEnd);
    default:
        return SelectHeaderFields(SplitHeaderLines(std::string_view(text).substr(mStart, mHeaderEnd - mStart)),
                                  section.fields, section.kind == ImapSection::HeaderFieldsNot);
    }
}
