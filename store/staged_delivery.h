#pragma once
// The local copies of one message, put in place all together after a last check: each copy is
// first staged under a hidden name in its final folder (written, nothing visible to POP3 or IMAP),
// and Commit then places every staged copy, each taking its number as it appears. Nothing staged
// survives an object that is destroyed without a Commit. So a message that cannot be taken in the
// end (a copy that cannot be written, a provider that refuses the relayed copy) leaves no copy
// behind and uses no number, and the client's next try stores each copy once.

#include <string>
#include <vector>

#include "store/data_mail.h"
#include "store/local_copies.h"

class CStagedDelivery {
public:
    // `source`: the complete, durable message file that every copy is made from.
    explicit CStagedDelivery(std::string source);
    ~CStagedDelivery();
    CStagedDelivery(const CStagedDelivery&) = delete;
    CStagedDelivery& operator=(const CStagedDelivery&) = delete;

    // Stages the copies of a delivery to `info.TargetAddress` (LocalDeliveryCopies, placed in
    // that order); true when all are staged, and when the address is no local account (nothing
    // to do).
    bool StageLocal(const MailInfo& info);
    // Stages the filing of the source as sent: it moves to the "sents" folder of `address`, seen,
    // at Commit, with a copy in "archive/sents".
    bool StageSent(const std::string& address);
    // Files the source as sent, then places every staged copy (each under the next number of its
    // account, in its folder before the next number is handed out), makes them durable (one fsync
    // per folder, shared with the placements of other threads), and writes a "receive" row for
    // each local delivery whose copies are all in place. False when something could not be put in
    // place (the rest is); `failed` then names the folders that miss their copy.
    bool Commit(std::string& failed);

private:
    struct Staged {
        std::string hidden;   // where the copy waits
        std::string account;  // whose number it takes
        std::string folder;   // where it goes
        std::string markers;  // what it is filed with
    };
    // Stages one copy of the source for `folder` of `account`.
    bool Stage(const std::string& account, const char* folder, const char* markers);
    // Moves `from` into `folder` of `account` as a new message; false when it is not there.
    // The fsync of the folder is left to `syncs`.
    static bool Place(const std::string& account, const std::string& folder, const std::string& markers,
                      const std::string& from, CFolderSyncs& syncs);
    // Places the staged copies first ... end - 1, all of one account, numbered in one turn of its
    // counter; whether each was placed.
    std::vector<bool> PlaceStaged(size_t first, size_t end, CFolderSyncs& syncs);
    void RemoveStaged();

    std::string m_source;
    std::vector<Staged> m_staged;
    std::string m_sentAccount;  // whose sents folder the source goes to at Commit; empty: it stays
    std::string m_sentFolder;
    struct Delivery {
        MailInfo info;     // for its "receive" row
        size_t firstCopy;  // its first copy in m_staged; the others follow
    };
    std::vector<Delivery> m_deliveries;
};
