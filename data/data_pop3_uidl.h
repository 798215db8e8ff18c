#pragma once
// The records of collected messages, per external account (table Pop3Uidl: uid, ExternalAddress):
// the message's unique id, and behind a blank the digest of its content. They are compared
// exactly: POP3 unique ids are case-sensitive and unique only within a mailbox.

#include <string>

#include "data/data_basic.h"

class CDataPop3Uidl : public CDataBasic {
public:
    bool Open() override;
    // Records `uid` for the external account; TRUE only when a new row was written (FALSE when it
    // is already recorded, empty, or the row could not be written).
    bool AddUidl(const std::string& externalAddress, const std::string& uid);
    // TRUE when `uid` is recorded for the external account.
    bool HasUidl(const std::string& externalAddress, const std::string& uid);
    // Removes the record of `uid` for the external account; TRUE when none is left.
    bool ForgetUidl(const std::string& externalAddress, const std::string& uid);
};

extern CDataPop3Uidl theDataPop3Uidl;
