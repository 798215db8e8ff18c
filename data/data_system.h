#pragma once
// Settings (table Config: ParamName, ParamValue) and the mail root.

#include <string>

#include "data/data_basic.h"

class CDataSystem : public CDataBasic {
public:
    bool Open() override;
    // The value, or the empty text when the setting is missing or cannot be read.
    std::string GetParam(const std::string& name);
    // The same, telling the two apart: FALSE when the table could not be read (value empty),
    // TRUE with the empty text when the setting is missing; `found` (when given) tells a missing
    // setting from one stored empty.
    bool ReadParam(const std::string& name, std::string& value, bool* found = nullptr);
    // Adds or changes the row; TRUE only when it was written.
    bool SetParam(const std::string& name, const std::string& value);
    // The program folder followed by "/mail"; takes no lock.
    std::string GetMailRoot() const;
};

extern CDataSystem theDataSystem;

// Makes the folder tree of an account under the mail root: the account folder, Inbox, Outbox,
// Sents, Archive, Archive/Inbox and Archive/Sents (errors ignored; an unsafe address makes none).
void MakeAccountFolders(const std::string& address);
