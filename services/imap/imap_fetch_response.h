#pragma once
// The FETCH answer of one message, written item by item into the session's output buffer; the
// buffer goes to the client whenever a streamed body fills it.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "services/imap/imap_fetch_items.h"
#include "services/imap/imap_message_set.h"
#include "store/imap_views.h"
#include "store/message_rename.h"

class CConnStream;
class CServiceBasic;
class CImapSelectedMailbox;
struct ImapMailboxView;

// The texts of the items that both FETCH paths write, each with the blank after it: "UID n " and
// "RFC822.SIZE n " into a room of at least the item's (each returns the end), "FLAGS (list) ".
inline constexpr size_t kUidItemRoom = sizeof("UID ") - 1 + 10 + 1;
inline constexpr size_t kSizeItemRoom = sizeof("RFC822.SIZE ") - 1 + 20 + 1;
template <size_t N>
char* PutText(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}
inline char* PutUidItem(char* p, uint32_t uid) {
    p = std::to_chars(PutText(p, "UID "), p + kUidItemRoom, uid).ptr;
    *p++ = ' ';
    return p;
}
inline char* PutSizeItem(char* p, uint64_t size) {
    p = std::to_chars(PutText(p, "RFC822.SIZE "), p + kSizeItemRoom, size).ptr;
    *p++ = ' ';
    return p;
}
inline std::string FlagsItem(std::string_view flagList) { return "FLAGS (" + std::string(flagList) + ") "; }

class CFetchResponseWriter {
public:
    // The size from which the buffer is sent.
    static constexpr size_t kFlushAt = 64 * 1024;

    // Writes into `out`, reads the messages of the mailbox's folder through `file`; both are the
    // caller's and kept from one FETCH to the next.
    CFetchResponseWriter(CServiceBasic& service, CConnStream& stream, std::string& out, CImapMessageStream& file,
                         const ImapFetchItems& items, CImapSelectedMailbox& mailbox, time_t now);

    // "* <sequence> FETCH (<items>)" for the message, every item from the one file found for it
    // (under its new name when another session renamed it), and the flags it told noted in the
    // mailbox. With markSeen the file is marked seen first and the answer carries the new FLAGS.
    // A message expunged before anything of it could be read is left out and sets gone. False
    // when the session is to end: its file cannot be read (what was built is sent first) or the
    // client is gone.
    bool Answer(const ImapSelectedMessage& message, bool markSeen, bool& gone);
    // Sends what was built once it reaches kFlushAt; false once a send has failed.
    bool FlushWhenFull() { return m_out.size() < kFlushAt || Flush(); }
    // Sends what was built; false once a send has failed.
    bool Flush();
    // Returns once the \Seen marks set so far are on disk (one fsync of the folder for all of
    // them); false when that failed.
    bool SyncMarkedSeen() { return m_renames.Sync(); }

private:
    enum Result { Written, Gone, Failed };
    Result Write(const ImapSelectedMessage& message, bool markSeen);
    // Finds and reads what the items need of the message's file.
    Result ReadMessage(const IndexedMessage& message, bool markSeen);
    // Runs `step(name)` on the message's file, under its new name when another session renamed
    // it meanwhile (store/current_message_file.h); m_name and m_title are then the name found.
    template <typename Step>
    Result UnderCurrentName(Step&& step);
    // Renames the message's file to carry \Seen, unless it has gone meanwhile.
    void MarkSeen();
    bool WriteItem(const ImapFetchItem& item);
    void WriteSize();
    bool WriteSection(const ImapFetchItem& item);
    // The section's bytes from `offset` on (`count` of them, all when negative) as a literal
    // named `name`, sent straight from the file.
    bool Stream(CImapMessageStream::Section section, const std::string& name, int64_t offset, int64_t count);
    // A literal of the piece of `data` that the item asks for.
    void WriteLiteral(const ImapFetchItem& item, const std::string& data);

    CServiceBasic& m_service;
    CConnStream& m_stream;
    std::string& m_out;
    CImapMessageStream& m_file;
    const ImapFetchItems& m_items;
    CImapSelectedMailbox& m_mailbox;
    const ImapMailboxView& m_view;
    const std::string& m_folder;
    const time_t m_now;
    CMarkerRenames m_renames;
    const bool m_needsHeader, m_needsStream, m_needsText, m_needsSize, m_hasFlags;
    bool m_sendOk = true;

    // The message being written.
    const IndexedMessage* m_message = nullptr;
    std::string m_name, m_title;  // its file as found now
    ImapHeaderLines m_header;
    bool m_headerOk = false;
    bool m_fileOk = false;
    int64_t m_size = -1;  // RFC822.SIZE when no file is open
    std::string m_text;   // the whole message, read for the parts of it
    bool m_textOk = false;
};
