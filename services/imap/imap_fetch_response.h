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

class CFetchResponseWriter {
public:
    // The size from which the buffer is sent.
    static constexpr size_t kFlushAt = 64 * 1024;

    // Writes into `out`, reads the messages of `folder` through `file`; both are the caller's
    // and kept from one FETCH to the next.
    CFetchResponseWriter(CServiceBasic& service, CConnStream& stream, std::string& out,
                         CImapMessageStream& file, const ImapFetchItems& items,
                         const std::string& folder, bool draftFolder, time_t now);

    // "* <sequence> FETCH (<items>)" for the message. False when a piece of its file cannot be
    // read (what was built is sent first) or the client is gone.
    bool Write(const ImapSelectedMessage& message);
    // Sends what was built; false once a send has failed.
    bool Flush();

private:
    // Reads what the items need of the message's file.
    void ReadMessage(const ImapMessageFile& message);
    bool WriteItem(const ImapFetchItem& item);
    void WriteSize();
    bool WriteSection(const ImapFetchItem& item);
    // The section's bytes from `offset` on (`count` of them, all when negative) as a literal
    // named `name`, sent straight from the file.
    bool Stream(CImapMessageStream::Section section, const std::string& name, int64_t offset,
                int64_t count);
    // A literal of the piece of `data` that the item asks for.
    void WriteLiteral(const ImapFetchItem& item, const std::string& data);

    CServiceBasic& m_service;
    CConnStream& m_stream;
    std::string& m_out;
    CImapMessageStream& m_file;
    const ImapFetchItems& m_items;
    const std::string& m_folder;
    const bool m_draftFolder;
    const time_t m_now;
    const bool m_needsHeader, m_needsStream, m_needsText, m_needsDate;
    bool m_sendOk = true;

    // The message being written.
    const ImapMessageFile* m_message = nullptr;
    std::string m_path;
    std::vector<std::string> m_header;
    bool m_headerOk = false;
    std::string m_date;
    bool m_fileOk = false;
    std::string m_text;  // the whole message, read for the parts of it
    bool m_textOk = false;
};
