#pragma once
// The FETCH answer of one message, written item by item into the session's output buffer; the
// buffer goes to the client whenever a streamed body fills it.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "services/imap/imap_fetch_items.h"
#include "services/imap/imap_message_set.h"
#include "store/imap_views.h"

class CConnStream;
class CServiceBasic;
struct ImapMailboxView;

class CFetchResponseWriter {
public:
    // The size from which the buffer is sent.
    static constexpr size_t kFlushAt = 64 * 1024;

    // Writes into `out`, reads the messages of the view's folder through `file`; both are the
    // caller's and kept from one FETCH to the next.
    CFetchResponseWriter(CServiceBasic& service, CConnStream& stream, std::string& out, CImapMessageStream& file,
                         const ImapFetchItems& items, const ImapMailboxView& view, time_t now);

    enum Result { Written, Gone, Failed };
    // "* <sequence> FETCH (<items>)" for the message, every item from the one file found for it
    // (under its new name when another session renamed it). With markSeen the file is marked
    // seen first and the answer carries the new FLAGS. Gone, with nothing written, when the
    // message has been expunged before anything of it could be read; Failed when its file
    // cannot be read (what was built is sent first) or the client is gone.
    Result Write(const ImapSelectedMessage& message, bool markSeen);
    // The title of the message last written, and whether its answer told the client its flags.
    const std::string& Title() const { return m_title; }
    bool ToldFlags() const { return m_toldFlags; }
    // Sends what was built; false once a send has failed.
    bool Flush();

private:
    // Finds and reads what the items need of the message's file.
    Result ReadMessage(const ImapMessageFile& message, bool markSeen);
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
    const ImapMailboxView& m_view;
    const std::string& m_folder;
    const time_t m_now;
    const bool m_needsHeader, m_needsStream, m_needsText, m_needsSize, m_hasFlags;
    bool m_sendOk = true;

    // The message being written.
    const ImapMessageFile* m_message = nullptr;
    std::string m_name, m_title;  // its file as found now
    std::vector<std::string> m_header;
    bool m_headerOk = false;
    bool m_fileOk = false;
    int64_t m_size = -1;  // RFC822.SIZE when no file is open
    std::string m_text;   // the whole message, read for the parts of it
    bool m_textOk = false;
    bool m_toldFlags = false;
};
