// Temporary definitions of the message commands, so that the IMAP server links until FETCH,
// STORE, COPY and APPEND land in imap_fetch.cpp and imap_message_commands.cpp.
#include "services/service_imap.h"

int CServiceIMAP::HandleFetch(const ImapSession&, const std::string&) { return 1; }

void CServiceIMAP::ResolveMessageSet(const std::string&, const std::string&,
                                     std::vector<int32_t>&) {}

int CServiceIMAP::HandleStore(ImapSession& session, const ImapCommandLine& command) {
    Send(session, command.tag + " NO " + command.cmd + " failed\r\n");
    return 1;
}

int CServiceIMAP::HandleCopy(ImapSession& session, const ImapCommandLine& command) {
    Send(session, command.tag + " NO " + command.cmd + " failed\r\n");
    return 1;
}

int CServiceIMAP::HandleAppend(ImapSession& session, const ImapCommandLine& command) {
    Send(session, command.tag + " NO " + command.cmd + " failed\r\n");
    return 1;
}
