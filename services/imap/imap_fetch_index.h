#pragma once
// The FETCH answers that the session's view and the folder index hold whole: UID, FLAGS and
// RFC822.SIZE, what a client's flag sync asks of every message. They are written straight into
// the output buffer, with no file look-ups and one lock of the folder index for the whole set.

#include <string>
#include <vector>

#include "services/imap/imap_fetch_items.h"
#include "services/imap/imap_message_set.h"
#include "services/imap/imap_selected_mailbox.h"

class CFetchResponseWriter;

// Whether every item of the request is answered from the view and the index alone.
bool AnsweredFromIndex(const ImapFetchItems& items);

// The answers of the selected messages of the mailbox, the same bytes as the writer's, with the
// flags told recorded in the mailbox. A message whose size the index has not measured yet, and
// every message when the folder has changed since the mailbox's listing, goes through the writer,
// which reads its file; gone is set when one of those has gone meanwhile. False when the session
// is to end (a file that cannot be read, a failed send).
bool WriteFetchFromIndex(CFetchResponseWriter& writer, std::string& out, const ImapFetchItems& items,
                         CImapSelectedMailbox& mailbox, const std::vector<ImapSelectedMessage>& selected, bool& gone);
