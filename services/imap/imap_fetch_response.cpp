// The FETCH answer of one message, item by item, in the order the client named them.

#include "platform/mail_path.h"
#include "services/imap/imap_fetch_response.h"

#include <algorithm>

#include "net/service_basic.h"
#include "platform/file_ops.h"
#include "platform/imap_string.h"
#include "services/imap/imap_mailbox_view.h"
#include "services/imap/imap_selected_mailbox.h"
#include "store/current_message_file.h"
#include "store/data_mail.h"
#include "store/folder_index.h"
#include "store/message_file.h"

namespace {

// Joins the item name, a blank and the literal prefix for data's byte count, then the data itself.
// The prefix counts bytes, so the data may hold any bytes, line ends included.
std::string Literal(const std::string& name, const std::string& data) {
    return name + " " + ImapLiteralPrefix(data.size()) + data;
}

// Used only by the constructor, so the kinds are looked up once per FETCH rather than once per
// message.
bool Has(const ImapFetchItems& items, ImapFetchItem::Kind kind) {
    return std::any_of(items.list.begin(), items.list.end(),
                       [kind](const ImapFetchItem& item) { return item.kind == kind; });
}

}  // namespace

// The needs are fixed once from the items, so every message of one FETCH reads the same pieces of
// its file.
CFetchResponseWriter::CFetchResponseWriter(CServiceBasic& service, CConnStream& stream, std::string& out,
                                           CImapMessageStream& file, const ImapFetchItems& items,
                                           CImapSelectedMailbox& mailbox, time_t now)
    : m_service(service),
      m_stream(stream),
      m_out(out),
      m_file(file),
      m_items(items),
      m_mailbox(mailbox),
      m_view(mailbox.View()),
      m_folder(mailbox.Folder()),
      m_now(now),
      m_renames(m_folder),
      m_needsHeader(items.NeedsHeader()),
      m_needsStream(items.NeedsFile()),
      m_needsText(items.NeedsText()),
      m_needsSize(Has(items, ImapFetchItem::Size)),
      m_hasFlags(Has(items, ImapFetchItem::Flags)) {}

// Once a send has failed, m_sendOk stays false: later calls send nothing but still clear the
// buffer, so built text is dropped instead of piling up. A SendBuffer result of 1 counts as sent.
bool CFetchResponseWriter::Flush() {
    if (m_sendOk && !m_out.empty())
        m_sendOk = m_service.SendBuffer(m_stream, m_out.data(), static_cast<unsigned>(m_out.size())) == 1;
    m_out.clear();
    return m_sendOk;
}

bool CFetchResponseWriter::Answer(const ImapSelectedMessage& message, bool markSeen, bool& gone) {
    // On Gone, Write returned before adding anything for the message, so only text built for
    // earlier messages can still be flushed here.
    const Result result = Write(message, markSeen);
    if (result == Failed) return false;
    if (result == Gone) gone = true;
    return FlushWhenFull();
}

CFetchResponseWriter::Result CFetchResponseWriter::Write(const ImapSelectedMessage& message, bool markSeen) {
    // The title as the listing had it; it is compared with m_title afterwards to tell whether the
    // file now carries other markers, whether set by MarkSeen here or by another session's rename.
    const std::string_view before = message.file->Title();
    const Result read = ReadMessage(*message.file, markSeen);
    if (read != Written) return read;
    m_out += "* ";
    m_out += std::to_string(message.sequence);
    m_out += " FETCH (";
    for (const ImapFetchItem& item : m_items.list) {
        if (!WriteItem(item)) {
            // What was built so far, the unfinished line included, goes out before the session is
            // given up.
            Flush();
            return Failed;
        }
    }
    // A FETCH that sets \Seen tells the flags it leaves.
    const bool marked = m_title != before && !m_hasFlags;
    if (marked) m_out += FlagsItem(m_view.FlagList(m_message->number, m_title));
    if (m_hasFlags || marked) m_mailbox.NoteFlags(message.sequence, FlagBitsOf(m_title));
    // Every item ends with a blank. With no items the last character is "(" and stays.
    if (m_out.back() == ' ') m_out.pop_back();  // the blank after the last item
    m_out += ")\r\n";
    return Written;
}

template <typename Step>
CFetchResponseWriter::Result CFetchResponseWriter::UnderCurrentName(Step&& step) {
    // m_title is refreshed from m_name after every step, even a failed one, because the step may
    // have found the file under a new name.
    const MessageFileStep done = FollowMessageFile(m_folder, m_message->number, m_name, step);
    m_title = MessageTitle(m_name);
    return done == MessageFileStep::Done ? Written : done == MessageFileStep::Gone ? Gone : Failed;
}

void CFetchResponseWriter::MarkSeen() {
    // The step's result is not looked at. A title that already has \Seen is left as it is.
    // Otherwise the rename goes through m_renames, which SyncMarkedSeen later makes durable for
    // all of them at once.
    UnderCurrentName([this](std::string& name) {
        const std::string_view title = MessageTitle(name);
        if (TitleHasMarker(title, MarkerSeen)) return true;
        std::string markers(TitleMarkers(title));
        AddMarker(markers, kFlagSeen);
        return m_renames.Rename(name, markers);
    });
}

CFetchResponseWriter::Result CFetchResponseWriter::ReadMessage(const IndexedMessage& message, bool markSeen) {
    m_message = &message;
    m_name = message.name;
    m_title = message.Title();
    // Every per-message field is reset first, and the shared stream is closed, so nothing of the
    // previous message of the same FETCH carries over.
    m_header.Clear();
    m_text.clear();
    m_file.Close();
    m_headerOk = m_fileOk = m_textOk = false;
    m_size = -1;

    // Every piece comes from one file opened once: a rename by another session meanwhile is
    // followed to the new name, and what was read stays whole when the file goes afterwards.
    const bool whole = m_needsStream || m_needsText;
    Result result = Written;
    if (whole) {
        result = UnderCurrentName([this](std::string& name) { return m_file.Open(MailFilePath(m_folder, name)); });
        m_fileOk = result == Written;
        // When the header is not needed, m_headerOk is still true, provided the file opened.
        m_headerOk = m_fileOk && (!m_needsHeader || m_file.HeaderLines(m_header));
        m_textOk = m_fileOk && (!m_needsText || m_file.WholeText(m_text));
    } else {
        // UID, FLAGS and INTERNALDATE come from the listing.
        if (m_needsHeader)
            result = UnderCurrentName(
                [this](std::string& name) { return ReadImapHeaderLines(MailFilePath(m_folder, name), m_header); });
        // Without an open file, the header counts as read only when it was needed and its read
        // succeeded.
        m_headerOk = m_needsHeader && result == Written;
        // The size is taken from the index only in this branch; when a file is open, WriteSize
        // measures it instead.
        if (m_needsSize && result == Written)
            result =
                UnderCurrentName([this](std::string& name) { return (m_size = IndexedImapSize(m_folder, name)) >= 0; });
    }
    if (result != Written) return result;
    // \Seen is set after the reads, so the answer shows what was read even if the rename then
    // fails.
    if (markSeen) MarkSeen();  // when it has gone meanwhile, the data read before is answered
    return Written;
}

// False when the piece of the file the item needs cannot be read or sent.
bool CFetchResponseWriter::WriteItem(const ImapFetchItem& item) {
    using Item = ImapFetchItem;
    switch (item.kind) {
    case Item::Uid: {
        char room[kUidItemRoom];
        // PutUidItem returns the end of what it wrote. For UID 42 that is "UID 42 ", 7 bytes,
        // within the 15 of kUidItemRoom.
        m_out.append(room, static_cast<size_t>(PutUidItem(room, static_cast<uint32_t>(m_message->number)) - room));
        break;
    }
    case Item::Flags: m_out += FlagsItem(m_view.FlagList(m_message->number, m_title)); break;
    case Item::InternalDate:
        // The file's modification time serves as the message's internal date.
        m_out += "INTERNALDATE \"" + ImapInternalDate(m_message->ModifiedSeconds(), m_now) + "\" ";
        break;
    case Item::Size: WriteSize(); break;
    case Item::Envelope:
        if (!m_headerOk) return false;
        // A long envelope goes to the client as it is made.
        m_out += "ENVELOPE ";
        // Pieces are flushed as soon as the buffer reaches kFlushAt. The return value reports
        // whether every send succeeded.
        ImapEnvelope(m_header, [this](std::string_view piece) {
            m_out += piece;
            if (m_out.size() >= kFlushAt) Flush();
        });
        m_out += ' ';
        return m_sendOk;
    case Item::Body:
    case Item::BodyStructure:
        if (!m_textOk) return false;
        m_out += item.AnswerName() + " " +
                 theDataMail.GetBodyStructureOfText(m_text, item.kind == Item::BodyStructure) + " ";
        break;
    case Item::Rfc822: return m_fileOk && Stream(CImapMessageStream::Whole, "RFC822", 0, -1);
    case Item::Rfc822Text: return m_fileOk && Stream(CImapMessageStream::Text, "RFC822.TEXT", 0, -1);
    case Item::Rfc822Header:
        if (!m_headerOk) return false;
        m_out += Literal("RFC822.HEADER", HeaderText(m_header, true)) + " ";
        break;
    case Item::Section: return WriteSection(item);
    }
    return true;
}

void CFetchResponseWriter::WriteSize() {
    // Without the file at hand, the size the store's index has measured once.
    char room[kSizeItemRoom];
    // With no open file, this is the index size that ReadMessage stored in m_size.
    const int64_t size = m_fileOk ? m_file.Size(CImapMessageStream::Whole) : m_size;
    m_out.append(room, static_cast<size_t>(PutSizeItem(room, static_cast<uint64_t>(size)) - room));
}

bool CFetchResponseWriter::WriteSection(const ImapFetchItem& item) {
    const ImapSection& section = item.section;
    // A part number needs the whole text, so the literal is cut from m_text. The whole message and
    // its TEXT are streamed from the file with the item's range. What is left are header sections,
    // built from the header lines.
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
    WriteLiteral(item,
                 section.kind == ImapSection::Header
                     ? HeaderText(m_header, true)
                     : SelectHeaderFields(m_header, section.fields, section.kind == ImapSection::HeaderFieldsNot));
    return true;
}

bool CFetchResponseWriter::Stream(CImapMessageStream::Section section, const std::string& name, int64_t offset,
                                  int64_t count) {
    m_out += name;
    m_out += ' ';
    // The literal prefix is written before any byte is sent, so RangeSize must count exactly what
    // Send delivers for the same offset and count.
    m_out += ImapLiteralPrefix(m_file.RangeSize(section, offset, count));
    bool ok = m_file.Send(
        section,
        [&](const char* data, size_t size) {
            // Small chunks are gathered in the buffer. A chunk of kFlushAt bytes or more, such as
            // 100 KB, first flushes the buffer to keep the order, then goes out directly without
            // being copied.
            if (size < kFlushAt) {
                m_out.append(data, size);
                return m_out.size() < kFlushAt || Flush();
            }
            return Flush() && (m_sendOk = m_service.SendBuffer(m_stream, data, static_cast<unsigned>(size)) == 1);
        },
        offset, count);
    m_out += " ";
    return ok && m_sendOk;
}

void CFetchResponseWriter::WriteLiteral(const ImapFetchItem& item, const std::string& data) {
    // The start is clamped to the data's size, and substr stops at the end. For 10 bytes of data,
    // <4.100> gives bytes 4 to 9 and <20.5> gives an empty literal.
    size_t start = item.partial ? std::min(data.size(), static_cast<size_t>(item.start)) : 0;
    size_t count = item.partial ? static_cast<size_t>(item.count) : std::string::npos;
    m_out += Literal(item.AnswerName(), data.substr(start, count)) + " ";
}
