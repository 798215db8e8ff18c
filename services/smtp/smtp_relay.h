#pragma once
// The relay of a submitted message to the SMTP server of the sender's external account, with
// the header of the relayed copy rewritten so that it names the external address.

#include <string>
#include <vector>

#include "data/data_external_account.h"
#include "net/client_link.h"
#include "services/smtp/smtp_client_dialogue.h"

class CServiceBasic;
struct SmtpTransaction;

// Whether the external account `address` can relay mail: it exists, is enabled and names an
// SMTP server. True with `account` filled in, else false with the reason for the client.
bool ExternalAccountRelays(const std::string& address, ExternalAccountInfo& account, std::string& reason);

// The header of a relayed copy, piece by piece as the client sends it: the From and Reply-to
// fields name the sender by display name and external address, and their folded lines are
// dropped, so that no local address goes outside. The rest passes as it came.
class CRelayHeaderRewriter {
public:
    CRelayHeaderRewriter(const std::string& userName, const std::string& externalAddress);
    // Appends what the provider gets of one piece of the client's data; `lineStart`: the piece
    // begins a line (else it continues a line longer than one piece).
    void Rewrite(const std::string& piece, bool lineStart, std::string& out);

private:
    std::string m_fromLine;
    std::string m_replyToLine;
    bool m_inHeader = true;
    bool m_skipRewritten = false;  // the rest of a rewritten field (pieces, folded lines) is dropped
};

// One relay, step by step: the account, its settings, the dialogue up to the provider's "354",
// the data as the client sends it, then the end of the data and the provider's answer.
class CProviderRelay {
public:
    // `outside` holds the recipients that are no local account; `userName` and
    // `externalAddress` are the sender's display name and external account.
    CProviderRelay(CServiceBasic& owner, const std::string& userName, const std::string& externalAddress,
                   const std::vector<std::string>& outside);

    // Looks up the external account, whether it relays (ExternalAccountRelays), and whether its
    // settings can make a sound dialogue (nothing is sent): None, NoAccount (missing, disabled or
    // without an SMTP server), BadAccount or LineBreak.
    SmtpClientFailure FindAccount();
    // Connects and runs the dialogue up to the provider's "354" reply to DATA; the trace lines
    // of the client `clientFd` that greeted as `heloName` head the relayed copy.
    SmtpClientFailure Open(const std::string& heloName, int clientFd);
    // Passes one piece of the client's data on, sent in chunks; false when sending failed.
    bool Add(const std::string& piece, bool lineStart);
    // Sends the rest and the end of the data and reads the provider's answer into `reply`, then
    // QUIT and its answer, which shows whether the dialogue stayed in step: all of it by
    // `deadline`, when the client's reply is due, and the answer to QUIT within RelayReplyMs()
    // too. When the provider took the message, every recipient of `tx` is logged as sent. None,
    // Transfer (also when the end of the data was not answered by the deadline or before the
    // connection closed), EarlyAnswer (a reply came before the end of the data), NoReply (the
    // answer is no SMTP reply) or OutOfStep (the answer to QUIT is a completion reply other than
    // 221, or more came behind it, so the answer read may not have been the one to the end of the
    // data). A QUIT answered 221 or 421, or not at all, is in step; any other answer is in step
    // too and given in `oddQuitAnswer` for the operator.
    SmtpClientFailure Finish(const SmtpTransaction& tx, SmtpClock::time_point deadline, std::string& reply,
                             std::string& oddQuitAnswer);
    // Closes the connection without the end of the data, so the provider drops what it got.
    void Abandon() { m_link.Close(); }
    // What failed the dialogue: the step, the provider's reply, the wait that ran out.
    const SmtpStepFault& Fault() const { return m_fault; }

private:
    std::string m_externalAddress;
    const std::vector<std::string>& m_outside;
    ExternalAccountInfo m_account;
    CClientLink m_link;
    CRelayHeaderRewriter m_header;
    std::string m_pending;  // bytes not yet sent to the provider
    SmtpStepFault m_fault;
};
