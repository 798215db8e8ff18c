// FETCH: one untagged response per message of the set, built from the message file alone, with
// its pieces in a fixed order whatever order the client named the items in. Fetching with a
// non-peek BODY[ item or RFC822 marks the messages seen once every response is out.

#include <ctime>
#include <map>

#include "platform/file_ops.h"
#include "services/imap_fetch_items.h"
#include "services/imap_mailbox_names.h"
#include "services/imap_message_set.h"
#include "services/service_imap.h"
#include "services/session_text.h"
#include "store/data_mail.h"
#include "store/folder_index.h"
#include "store/imap_views.h"

namespace {

const size_t kFlushAt = 64 * 1024;

std::string Literal(const std::string& name, const std::string& data) {
    return name + " {" + std::to_string(data.size()) + "}\r\n" + data;
}

}  // namespace

int CServiceIMAP::HandleFetch(ImapSession& session, const ImapCommandLine& command) {
    const std::string& arguments = command.args;
    size_t blank = arguments.find(' ');
    if (blank == std::string::npos) return SendBad(session, command), 1;
    std::string set = TrimSpace(arguments.substr(0, blank));
    std::string itemText = TrimSpace(arguments.substr(blank));
    size_t first = itemText.find_first_not_of('(');
    itemText = first == std::string::npos ? std::string() : itemText.substr(first);
    while (!itemText.empty() && itemText.back() == ')') itemText.pop_back();
    ImapFetchItems items = ParseFetchItems(itemText);
    // Every answer to the UID form carries the UID.
    if (command.uid) items.uid = true;

    const ImapMailboxView& view = session.view;
    const std::string& folder = view.folder;
    std::vector<ImapSelectedMessage> selected;
    if (itemText.empty() || !SelectMessages(view, session.files, set, command.uid, selected))
        return SendBad(session, command), 1;
    const bool draftFolder = IsDraftMessage(view.folderName, "") == 1;
    const time_t now = time(nullptr);

    // Buffers of the worker thread, kept from one FETCH to the next.
    static thread_local std::string t_out;
    static thread_local CImapMessageStream t_file;
    struct Release {
        ~Release() {
            t_file.Close();
            if (t_out.capacity() > 4 * kFlushAt) std::string().swap(t_out);
        }
    } release;
    std::string& out = t_out;
    out.clear();
    CImapMessageStream& file = t_file;
    bool sendOk = true;
    auto flush = [&]() {
        if (sendOk && !out.empty())
            sendOk = SendBuffer(*session.stream, out.data(), static_cast<unsigned>(out.size())) == 1;
        out.clear();
        return sendOk;
    };
    // Sends what was built and ends the session: a file that cannot be read ends it.
    auto fail = [&]() {
        flush();
        return 0;
    };
    auto stream = [&](CImapMessageStream& file, CImapMessageStream::Section section,
                      const char* name) {
        out += std::string(name) + " {" + std::to_string(file.Size(section)) + "}\r\n";
        bool ok = file.Send(section, [&](const char* data, size_t size) {
            if (size < kFlushAt) {
                out.append(data, size);
                return out.size() < kFlushAt || flush();
            }
            return flush() && (sendOk = SendBuffer(*session.stream, data,
                                                   static_cast<unsigned>(size)) == 1);
        });
        out += " ";
        return ok && sendOk;
    };

    std::vector<std::string> toMark;
    for (const ImapSelectedMessage& message : selected) {
        const ImapMessageFile& f = *message.file;
        const std::string path = folder + f.name;
        std::vector<std::string> header;
        bool headerOk = items.NeedsHeader() && ReadImapHeaderLines(path, header);
        std::map<std::string, std::string> map;
        if (headerOk) BuildHeaderMap(header, map);
        const bool dated = items.fixedSummary || items.envelope || items.internalDate;
        const std::string date = dated ? ImapDateText(f.modified, now) : std::string();
        file.Close();
        bool fileOk = items.NeedsFile() && file.Open(path, items.whole || items.rfc822 || items.bodyText);

        out += "* " + std::to_string(message.sequence) + " FETCH (";
        // The UID leads, so a client can tell which message the data that follows belongs to.
        if (items.uid) out += "UID " + std::to_string(f.number) + " ";
        if (items.fixedReferences) out += std::string(kFixedReferencesName) + " {2}\r\n\r\n ";
        if (items.fixedSummary) out += Literal(kFixedSummaryName, FixedSummaryLines(map, date)) + " ";
        for (const ImapFieldsItem& fields : items.fieldLists)
            out += Literal("BODY[HEADER.FIELDS (" + fields.list + ")]",
                           SelectHeaderFields(header, fields.names)) + " ";
        if (items.whole && (!fileOk || !stream(file, CImapMessageStream::Whole, "BODY[]")))
            return fail();
        if (items.rfc822 && (!fileOk || !stream(file, CImapMessageStream::Whole, "RFC822")))
            return fail();
        if (items.rfc822Header) {
            if (!headerOk) return fail();
            out += Literal("RFC822.HEADER", HeaderText(header, true)) + " ";
        }
        if (items.bodyHeader) {
            if (!headerOk) return fail();
            out += Literal("BODY[HEADER]", HeaderText(header, true)) + " ";
        }
        if (items.bodyText && (!fileOk || !stream(file, CImapMessageStream::Text, "BODY[TEXT]")))
            return fail();
        if (items.bodyStructure) out += "BODYSTRUCTURE " + theDataMail.GetBodyStructure(path) + " ";
        if (items.part >= 0)
            out += Literal("BODY[" + std::to_string(items.part) + "]",
                           theDataMail.GetBodyPart(path, items.part)) + " ";
        if (items.envelope) {
            if (!headerOk) return fail();
            out += ImapEnvelope(header, date);
        }
        if (items.size) {
            // Without the text at hand, the size the store's index has measured once.
            int64_t size = fileOk ? file.Size(CImapMessageStream::Whole) : IndexedImapSize(folder, f.name);
            out += "RFC822.SIZE " + std::to_string(size < 0 ? f.size : size) + " ";
        }
        if (items.flags)
            out += "FLAGS (" + ImapFlagList(f.title, draftFolder) + ") ";
        if (items.internalDate) out += "INTERNALDATE " + ImapQuoted(date) + " ";
        if (out.back() == ' ') out.pop_back();  // the blank after the last item
        out += ")\r\n";
        if (items.marksSeen && !view.readOnly) toMark.push_back(f.title);
        if (out.size() >= kFlushAt && !flush()) return 0;
    }
    // Without messages to mark seen, the tagged reply leaves with the last responses.
    if (toMark.empty()) out += command.tag + " OK " + command.cmd + " completed\r\n";
    if (!flush()) return 0;
    if (toMark.empty()) return 1;
    for (const std::string& title : toMark) {
        if (title.find("+S") != std::string::npos) continue;
        MoveNoReplace(folder + title + ".eml", folder + title + "+S.eml");
    }
    Send(session, command.tag + " OK " + command.cmd + " completed\r\n");
    return 1;
}
