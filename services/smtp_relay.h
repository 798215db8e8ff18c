#pragma once
// The relay of a submitted message to the SMTP server of the sender's external account, with
// the header of the relayed copy rewritten so that it names the external address.

#include <string>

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
