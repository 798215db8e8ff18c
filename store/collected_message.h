#pragma once
// A message collected from a provider on its way to the local accounts. The download waits under
// a hidden name keyed by its unique id in the external account's inbox folder
// (".<key>.collected"), beside a plan (".<key>.collected-plan") that names every copy to be made
// of it: the external account's own inbox and archive copies, and the inbox and archive copies of
// each local account that receives it. Each copy takes its number as it is placed. The recorded id is the point of no
// return: the local accounts' copies are put in place only after it is recorded, and a plan whose id is recorded is
// finished from the file after a crash, a copy that is there already not being made again. So
// each local account gets the message once however a collection ends, and a file that reached
// nobody stays for the next collection instead of being downloaded again.

#include <string>
#include <vector>

#include "store/data_mail.h"

class CCollectedMessage {
public:
    // The message `uid` of the external account; an earlier plan for it is read back.
    CCollectedMessage(std::string externalAddress, std::string uid);

    // Where the download goes; empty when the account's inbox folder cannot be made.
    const std::string& FilePath() const { return m_file; }
    // The file is there (downloaded by this or an earlier collection).
    bool Downloaded() const;
    // A plan is there: copies of the message may wait to be put in place.
    bool Pending() const;
    // Puts the external account's inbox and archive copies in place, once for the file.
    bool FileExternalCopies();
    // Forgets the local accounts of a plan that was never carried out, and their staged copies.
    void ForgetReceivers();
    // Stages the inbox and archive copies for `info.TargetAddress` (hidden names, placed as a
    // delivery places them); false when either cannot be made.
    bool StageFor(const MailInfo& info);
    // Writes the plan durably; false when it cannot be written.
    bool WritePlan();
    // Once the id is recorded: puts every planned copy in place that is not there yet, writes a
    // "receive" row for each local account given a copy, then removes the file and the plan.
    // False (the plan kept for a later try) when a copy could not be made; `failed` names it.
    bool Finish(std::string& failed);

private:
    struct Copy {
        bool external;        // the external account's own copy; else a local account's
        std::string account;  // whose folder
        std::string folder;   // "inbox" or "archive/inbox"
        std::string name;     // the message file name once placed; before, its markers ("+S.eml")
        std::string staged;   // the hidden copy waiting to be placed; empty: none
    };
    bool ReadPlan();
    // Puts one copy in place under the account's next number; true when it is there afterwards.
    // `made` tells whether this call made it.
    bool Place(Copy& copy, bool& made);
    // Whether a plan read back names a copy that was placed by a run that ended before it wrote
    // the copy's number down: then `copy.name` is set.
    bool PlacedBefore(Copy& copy, const std::string& folder) const;
    // Adds a copy of `account` in `folder`, staged when `stage` is set.
    bool AddCopy(bool external, const std::string& account, const std::string& folder, const char* markers, bool stage);
    // Adds (and stages) the copies of a delivery to `account` (LocalDeliveryCopies).
    bool AddCopies(bool external, const std::string& account, bool stage);

    std::string m_external;
    std::string m_uid;
    std::string m_file;
    std::string m_plan;
    std::vector<Copy> m_copies;
    bool m_readBack = false;  // the plan was read back from an earlier run
};

// Finishes, in the inbox folder `inboxFolder` of an external account, every collected message
// whose id is recorded; for the others it only makes sure the external account's own copies are
// there. Run at start-up and before each collection. The number of messages finished.
int FinishCollectedMessages(const std::string& inboxFolder);
