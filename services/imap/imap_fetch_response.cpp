// The FETCH answer of one message, item by item, in the order the client named them.

#include "services/imap/imap_fetch_response.h"

#include <algorithm>
#include <map>

#include "net/service_basic.h"
#include "platform/imap_string.h"
#include "store/data_mail.h"
#include "store/folder_index.h"

namespace {

std::string Literal(const std::string& name, const std::string& data) {
    return name + " " + ImapLiteralPrefix(data.size()) + data;
}

}  // namespace

CFetchResponseWriter::CFetchResponseWriter(CServiceBasic& service, CConnStream& stream, std::string& out,
                                           CImapMessageStream& file, const ImapFetchItems& items,
                                           const std::string& folder, bool draftFolder, time_t now)
    : m_service(service),
      m_stream(stream),
      m_out(out),
      m_file(file),
      m_items(items),
      m_folder(folder),
      m_draftFolder(draftFolder),
      m_now(now),
      m_needsHeader(items.NeedsHeader()),
      m_needsStream(items.NeedsFile()),
      m_needsText(items.NeedsText()),
      m_needsDate(std::any_of(items.list.begin(), items.list.end(), [](const ImapFetchItem& item) {
          // The date text is made only for the items that show it.
          return item.kind == ImapFetchItem::FixedSummary;
      })) {}

bool CFetchResponseWriter::Flush() {
    if (m_sendOk && !m_out.empty())
        m_sendOk = m_service.SendBuffer(m_stream, m_out.data(), static_cast<unsigned>(m_out.size())) == 1;
    m_out.clear();
    return m_sendOk;
}

bool CFetchResponseWriter::Write(const ImapSelectedMessage& message) {
    ReadMessage(*message.file);
    m_out += "* ";
    m_out += std::to_string(message.sequence);
    m_out += " FETCH (";
    for (const ImapFetchItem& item : m_items.list) {
        if (!WriteItem(item)) {
            Flush();
            return false;
        }
    }
    if (m_out.back() == ' ') m_out.pop_back();  // the blank after the last item
    m_out += ")\r\n";
    return true;
}

void CFetchResponseWriter::ReadMessage(const ImapMessageFile& message) {
    m_message = &message;
    // The path and the date keep their buffers from one message to the next.
    m_path.assign(m_folder).append(message.name);
    m_header.clear();
    m_headerOk = m_needsHeader && ReadImapHeaderLines(m_path, m_header);
    if (m_needsDate) m_date = ImapDateText(message.modified, m_now);
    m_file.Close();
    m_fileOk = m_needsStream && m_file.Open(m_path);
    m_text.clear();
    m_textOk = m_needsText && ReadImapMessage(m_path, m_text);
}

// False when the piece of the file the item needs cannot be read or sent.
bool CFetchResponseWriter::WriteItem(const ImapFetchItem& item) {
    using Item = ImapFetchItem;
    switch (item.kind) {
        case Item::Uid:
            m_out += "UID ";
            m_out += std::to_string(m_message->number);
            m_out += ' ';
            break;
        case Item::Flags:
            m_out += "FLAGS (";
            m_out += ImapFlagList(m_message->title, m_draftFolder);
            m_out += ") ";
            break;
        case Item::InternalDate:
            m_out += "INTERNALDATE \"" + ImapInternalDate(m_message->modified, m_now) + "\" ";
            break;
        case Item::Size:
            WriteSize();
            break;
        case Item::Envelope:
            if (!m_headerOk) return false;
            m_out += "ENVELOPE " + ImapEnvelope(m_header) + " ";
            break;
        case Item::Body:
        case Item::BodyStructure:
            m_out += item.AnswerName() + " " +
                     theDataMail.GetBodyStructure(m_path, item.kind == Item::BodyStructure) + " ";
            break;
        case Item::FixedReferences:
            m_out += std::string(kFixedReferencesName) + " {2}\r\n\r\n ";
            break;
        case Item::FixedSummary: {
            std::map<std::string, std::string> map;
            if (m_headerOk) BuildHeaderMap(m_header, map);
            m_out += Literal(kFixedSummaryName, FixedSummaryLines(map, m_date)) + " ";
            break;
        }
        case Item::Rfc822:
            return m_fileOk && Stream(CImapMessageStream::Whole, "RFC822", 0, -1);
        case Item::Rfc822Text:
            return m_fileOk && Stream(CImapMessageStream::Text, "RFC822.TEXT", 0, -1);
        case Item::Rfc822Header:
            if (!m_headerOk) return false;
            m_out += Literal("RFC822.HEADER", HeaderText(m_header, true)) + " ";
            break;
        case Item::Section:
            return WriteSection(item);
    }
    return true;
}

void CFetchResponseWriter::WriteSize() {
    // Without the text at hand, the size the store's index has measured once.
    int64_t size = m_fileOk ? m_file.Size(CImapMessageStream::Whole) : IndexedImapSize(m_folder, m_message->name);
    m_out += "RFC822.SIZE ";
    m_out += std::to_string(size < 0 ? m_message->size : size);
    m_out += ' ';
}

bool CFetchResponseWriter::WriteSection(const ImapFetchItem& item) {
    const ImapSection& section = item.section;
    if (!section.part.empty()) {
        if (!m_textOk) return false;
        WriteLiteral(item, ImapSectionText(m_text, section));
        return true;
    }
    if (section.kind == ImapSection::Whole || section.kind == ImapSection::Text) {
        auto which = section.kind == ImapSection::Whole ? CImapMessageStream::Whole : CImapMessageStream::Text;
        return m_fileOk &&
               Stream(which, item.AnswerName(), item.partial ? item.start : 0, item.partial ? item.count : -1);
    }
    if (!m_headerOk) return false;
    WriteLiteral(item, section.kind == ImapSection::Header
                           ? HeaderText(m_header, true)
                           : SelectHeaderFields(m_header, section.fields,
                                                section.kind == ImapSection::HeaderFieldsNot));
    return true;
}

bool CFetchResponseWriter::Stream(CImapMessageStream::Section section, const std::string& name,
                                  int64_t offset, int64_t count) {
    m_out += name;
    m_out += ' ';
    m_out += ImapLiteralPrefix(m_file.RangeSize(section, offset, count));
    bool ok = m_file.Send(section, [&](const char* data, size_t size) {
        if (size < kFlushAt) {
            m_out.append(data, size);
            return m_out.size() < kFlushAt || Flush();
        }
        return Flush() &&
               (m_sendOk = m_service.SendBuffer(m_stream, data, static_cast<unsigned>(size)) == 1);
    }, offset, count);
    m_out += " ";
    return ok && m_sendOk;
}

void CFetchResponseWriter::WriteLiteral(const ImapFetchItem& item, const std::string& data) {
    size_t start = item.partial ? std::min(data.size(), static_cast<size_t>(item.start)) : 0;
    size_t count = item.partial ? static_cast<size_t>(item.count) : std::string::npos;
    m_out += Literal(item.AnswerName(), data.substr(start, count)) + " ";
}
