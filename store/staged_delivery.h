#pragma once
// The local copies of one message, put in place all together after a last check: each copy is
// first staged under a hidden name in its final folder (numbered, written, nothing visible to
// POP3 or IMAP), and Commit then gives every staged copy its final name. Nothing staged survives
// an object that is destroyed without a Commit. So a message that cannot be taken in the end (a
// copy that cannot be written, a provider that refuses the relayed copy) leaves no copy behind,
// and the client's next try stores each copy once.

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

    // Stages the copies of a delivery to `info.TargetAddress` (LocalDeliveryCopies, numbered in
    // that order); true when all are staged, and when the address is no local account (nothing
    // to do).
    bool StageLocal(const MailInfo& info);
    // Stages the filing of the source as sent: it moves to the "sents" folder of `address` as
    // `sentName` at Commit, with a copy in "archive/sents" under the account's next number.
    bool StageSent(const std::string& address, const std::string& sentName);
    // Puts every staged copy in place, then files the source as sent, and writes a "receive" row
    // for each local delivery whose copies are all in place. False when something could not be
    // put in place (the rest is); `failed` then names the paths that are missing.
    bool Commit(std::string& failed);

private:
    struct Staged {
        std::string hidden;  // where the copy waits
        std::string path;    // its final name
    };
    // Stages one copy of the source as `path`.
    bool Stage(const std::string& path);
    void RemoveStaged();

    std::string m_source;
    std::vector<Staged> m_staged;
    std::string m_sentPath;  // where the source goes at Commit; empty: it stays
    struct Delivery {
        MailInfo info;     // for its "receive" row
        size_t firstCopy;  // its first copy in m_staged; the others follow
    };
    std::vector<Delivery> m_deliveries;
};
