#pragma once
// The mail store: one folder tree per account under the mail root, one file per message.
//
//   <mail root>/<address>/<the standard folders (platform/mail_folders.h)>, config.ini
//
// A message file is named <number><markers>.eml (store/message_file.h). Folder names are matched
// without regard to ASCII case (platform/mail_path.h).
// config.ini holds the account's counter: section "UserInfo", key "MaxID".

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "data/data_basic.h"
#include "platform/file_ops.h"
#include "platform/ini_file.h"
#include "platform/mail_folders.h"
#include "store/message_file.h"

class CMimeBody;

// The file of a new message: its number, file name and path. `path` is empty when no number could
// be handed out or the path is unsafe; a number once taken is not given back.
struct NewMessageFile {
    int32_t number = 0;
    std::string name;
    std::string path;
};

// One new message for NewMessagesInPaths: the folder it goes to (resolved), its
// markers, and how it is put there (see NewMessageInPath).
struct NewMessagePlacement {
    std::string folderPath;
    std::string markers;
    std::function<bool(const std::string&)> place;
};

// One stored message on its way to local inboxes.
struct MailInfo {
    std::string FromAddress;
    std::string ToAddress;
    std::string FilePath;
    std::string ExternalAddress;
    std::string ToNames;
    std::string SenderAddress;
    std::string TargetAddress;
    // The To and Cc lists held more than the scan looks at (kRoutedListBytes): ToNames is then
    // empty, so that the message is routed as one that names nobody.
    bool ListsCut = false;
};

// The most bytes of To and Cc list text, together, that the header scan reads addresses from;
// what lies beyond is passed over without being kept.
constexpr size_t kRoutedListBytes = 256 * 1024;

// The last number the counter of the account folder `accountFolder` handed out, as stored in its
// config.ini; 0 when the file or the number is missing, unreadable or negative. With `file`, the
// loaded file is kept there, so that the counter can be written back with the rest of it.
int64_t ReadMessageCounter(const std::string& accountFolder, CIniFile& file);
int64_t ReadMessageCounter(const std::string& accountFolder);

// Called with the name of each step of a delivery as it is passed ("numbered", "staged", "moved";
// "counter synced", "messages deleted" and "folders synced" for a deletion; "flags renamed" and
// "folders synced" for the flag changes of a command); lets a test stop the process between the
// steps. None by default.
void SetDeliveryStepHook(void (*hook)(const char* step));
void DeliveryStep(const char* step);

class CDataMail : public CDataBasic {
public:
    // Creates the mail root; always TRUE.
    bool Open() override;

    // The path of `folder` ("inbox", "archive/inbox", "" for the account folder itself) of the
    // account, each component found without regard to case; with `create`, missing folders are
    // made. The empty text when the address or a folder name is unsafe.
    std::string FolderPath(const std::string& address, const std::string& folder, bool create = false);
    // FolderPath followed by "/" and `fileName` (matched exactly); empty when unsafe.
    std::string FilePath(const std::string& address, const std::string& folder, const std::string& fileName,
                         bool createFolders = false);

    // The next message number of the account (1 for a new account); 0 when no number can be handed
    // out (the counter cannot be written, the account folder is missing, or the numbers ran out).
    // A missing or unreadable counter starts from the highest number found in the account's folders;
    // a counter that reads lower than a number this process handed out or told a session
    // (LastMessageNumber, UidNext) goes on above that number.
    // whileHeld, when given, runs with the new number before any other number of the account is
    // handed out.
    int32_t NextMessageNumber(const std::string& address, const std::function<void(int32_t)>& whileHeld = nullptr);
    // Whether the account could hand out a number now (the counter is written back unchanged,
    // unless it is as this process last wrote it): a delivery checks it before it takes the
    // message, and numbers its copies as they are placed.
    bool CanNumber(const std::string& address);
    // A new message placed at once in a folder already resolved (`folderPath`):
    // `place` puts the finished, durable file at the path it is given (a rename or a link, the
    // fsync of the folder left to `syncs` where it takes one). It is queued for the folder while
    // its number is the account's newest and runs once the counter's lock is let go, under the
    // folder's names lock (LockFolderNames) and in the order of the numbers, maybe on the thread
    // of an earlier placement while this one waits: so the files of a folder appear in the order
    // of their numbers. The fsync of the folder follows, so that placements into one folder share
    // it: here, or with `syncs` by the caller's Flush, which must come before the message is
    // acknowledged. No listing of the process and no LastMessageNumber shows the number before
    // the fsync has ended (they wait for it or run it). Every message that is added to a folder
    // comes in this way. `path` is empty when the file could not be placed (without `syncs`: or
    // not made durable); the number stays used.
    NewMessageFile NewMessageInPath(const std::string& address, const std::string& folderPath,
                                    const std::string& markers, const std::function<bool(const std::string&)>& place,
                                    CFolderSyncs* syncs = nullptr);
    // NewMessageInPath for several new messages of one account, numbered in one turn of its
    // counter (consecutive numbers, in the order given) and each placed as there: the copies of
    // one delivery take the account's counter once. Their `place` functions may run at the same
    // time on different threads.
    std::vector<NewMessageFile> NewMessagesInPaths(const std::string& address,
                                                   const std::vector<NewMessagePlacement>& placements,
                                                   CFolderSyncs* syncs = nullptr);
    // The last number handed out in the account, once every placement that took a number before
    // has been placed and is durable: a message that appears later carries a higher number. 0
    // when none is known.
    // While the process runs, no number handed out later is at or below it.
    int64_t LastMessageNumber(const std::string& address);
    // The UIDNEXT that a session is told for a mailbox of the account (MailboxUidNext of
    // `lastNumber`, from LastMessageNumber, and of the mailbox's highest UID); the account's
    // numbers go on above it while the process runs.
    int32_t UidNext(const std::string& address, int64_t lastNumber, int32_t highestUid);
    // Makes the account's last counter write durable (NextMessageNumber writes without fsync),
    // so that a deleted number is never handed out again after a crash. False when the fsync
    // failed.
    bool SyncCounter(const std::string& address);
    // Deletes message files of the account (failed deletions are ignored), after SyncCounter,
    // then fsyncs each of their folders once: every path that removes a message goes through
    // here, and answers its client after it. When the counter cannot be made durable nothing is
    // deleted; when it or a folder cannot, an operator line says so and the result is false.
    bool DeleteMessageFiles(const std::string& address, const std::vector<std::string>& paths);
    // Appends the "*.eml" files of the account's inbox to `list`, sorts the whole list by
    // modification time (oldest first) and returns its size. Offered: only tests call it.
    int32_t ListInbox(const std::string& address, std::vector<FindFileData>& list);
    // Deletes the inbox files named by the records; failed deletions are ignored. Returns 1, or 0
    // when the deletion could not be made durable (DeleteMessageFiles).
    int32_t DeleteInboxFiles(const std::string& address, const std::vector<FindFileData>& list);

    // Header scan and local delivery (store/delivery.cpp).
    // 1 when the header was read; 0 (and FilePath left empty) when the file cannot be read.
    // A line is kept up to kRoutedListBytes, so that a long header costs no more than that.
    int ScanHeaders(MailInfo& info, const std::string& filePath);
    // Stores the copies of `info.FilePath` (LocalDeliveryCopies), a complete and durable message
    // file that is never changed again, for `info.TargetAddress`: staged, then put in place
    // together (CStagedDelivery), as hard links where the folders share its file system, else
    // copies. True when all copies are stored and durable; when one cannot be staged none is
    // placed. The "receive" row is written only when all copies were stored. Offered: only tests
    // call it; SMTP delivers through store/staged_delivery.h, the collector through
    // store/collected_message.h.
    bool DeliverToLocal(const MailInfo& info);

    // IMAP views of a stored message (store/imap_views.cpp, store/imap_body_structure.cpp).
    // Offered: only tests call ReadHeaderMap, GetBodyPart and GetBodyStructure of a path.
    bool ReadHeaderMap(std::map<std::string, std::string>& map, const std::string& filePath);
    std::string GetBodyPart(const std::string& filePath, int partNumber);
    // The BODYSTRUCTURE text, or with extensible false the BODY text; empty when the file cannot
    // be read. The builders let go of the content of message/rfc822 parts as they go.
    std::string GetBodyStructure(const std::string& filePath, bool extensible = true);
    // The same from the message's text as IMAP shows it (undoubled).
    std::string GetBodyStructureOfText(const std::string& text, bool extensible = true);
    std::string BuildBodyStructure(CMimeBody& body, int depth, bool extensible = true);
    std::string BuildPartStructure(CMimeBody& body, int depth = 1, bool extensible = true);

private:
    // Moves the account's counter on by `step` (0 or more) under its lock and returns the first
    // new number (whileHeld runs with it), or with step 0 the number it holds; on failure 0 for a
    // step, -1 without one.
    int32_t AdvanceCounter(const std::string& address, int step, const std::function<void(int32_t)>& whileHeld);
};

extern CDataMail theDataMail;
