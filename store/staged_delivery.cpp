/*
 * Stages copies of one source message under hidden names in their destination folders, then puts
 * them all in place at Commit. StageLocal and StageSent add entries to m_staged, and StageLocal
 * also records a Delivery pointing at its first copy. Commit moves the source into the sent
 * folder, places the staged copies one run of the same account at a time, deletes the hidden files
 * it could not place, flushes the collected folder syncs once, and logs the fully placed
 * deliveries. A destructor without Commit deletes whatever is still staged.
 */
#include "store/staged_delivery.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "data/data_local_account.h"
#include "data/data_log.h"
#include "platform/file_ops.h"

CStagedDelivery::CStagedDelivery(std::string source) : m_source(std::move(source)) {}

// After Commit m_staged is empty, so this removes nothing; without Commit every hidden copy is
// deleted.
CStagedDelivery::~CStagedDelivery() { RemoveStaged(); }

void CStagedDelivery::RemoveStaged() {
    for (const Staged& s : m_staged) DeleteFileAt(s.hidden);
    m_staged.clear();
}

bool CStagedDelivery::Stage(const std::string& account, const char* folder, const char* markers) {
    const std::string path = theDataMail.FolderPath(account, folder, true);
    // An empty folder path stays the empty hidden name, so Stage fails without making a copy.
    const std::string hidden = path.empty() ? path : StageHiddenCopy(m_source, path);
    if (hidden.empty()) return false;
    m_staged.push_back(Staged{hidden, account, path, markers});
    return true;
}

bool CStagedDelivery::StageLocal(const MailInfo& info) {
    // An unknown account is no failure, but no Delivery is recorded, so it gets no "receive" row.
    if (theDataLocalAccount.GetAccountState(info.TargetAddress) == AccountStateUnknown) return true;
    if (!theDataMail.CanNumber(info.TargetAddress)) return false;  // once for all its copies
    // The index its copies start at, e.g. 2 when two copies are already staged; Commit reads
    // `placed` from there.
    const size_t firstCopy = m_staged.size();
    for (const LocalCopy& copy : LocalDeliveryCopies())
        if (!Stage(info.TargetAddress, copy.folder, copy.markers)) return false;
    m_deliveries.push_back(Delivery{info, firstCopy});
    return true;
}

bool CStagedDelivery::StageSent(const std::string& address) {
    // m_sentAccount is set only after both checks pass; while it is empty, Commit leaves the
    // source where it is.
    m_sentFolder = theDataMail.FolderPath(address, kFolderSents, true);
    if (m_sentFolder.empty() || !theDataMail.CanNumber(address)) return false;
    m_sentAccount = address;
    return Stage(address, kFolderArchiveSents, MarkerSeen);
}

bool CStagedDelivery::Place(const std::string& account, const std::string& folder, const std::string& markers,
                            const std::string& from, CFolderSyncs& syncs) {
    const NewMessageFile file = theDataMail.NewMessageInPath(
        account, folder, markers, [&](const std::string& path) { return MoveNoReplace(from, path, syncs); }, &syncs);
    DeliveryStep("moved");
    return !file.path.empty();
}

std::vector<bool> CStagedDelivery::PlaceStaged(size_t first, size_t end, CFolderSyncs& syncs) {
    // The renames may run on two threads at once, so each has its own syncs; `syncs` gets their
    // folders from NewMessagesInPaths.
    std::vector<CFolderSyncs> own(end - first);
    std::vector<NewMessagePlacement> placements;
    for (size_t i = first; i < end; ++i) {
        const std::string& hidden = m_staged[i].hidden;
        CFolderSyncs& renamed = own[i - first];
        placements.push_back(NewMessagePlacement{
            m_staged[i].folder, m_staged[i].markers,
            [&hidden, &renamed](const std::string& path) { return MoveNoReplace(hidden, path, renamed); }});
    }
    std::vector<bool> placed;
    // Every copy in first ... end - 1 shares this account, as Commit passes only runs of one
    // account.
    for (const NewMessageFile& file : theDataMail.NewMessagesInPaths(m_staged[first].account, placements, &syncs)) {
        DeliveryStep("moved");
        placed.push_back(!file.path.empty());
    }
    return placed;
}

bool CStagedDelivery::Commit(std::string& failed) {
    failed.clear();
    auto fail = [&failed](const std::string& what) { failed += (failed.empty() ? "" : ", ") + what; };
    CFolderSyncs syncs;  // each folder is fsync'ed once, after all its copies are placed
    // The sent copy first, then the copies in the order they were staged, those of one account
    // that follow each other numbered together.
    if (!m_sentAccount.empty() && !Place(m_sentAccount, m_sentFolder, MarkerSeen, m_source, syncs)) fail(m_sentFolder);
    std::vector<bool> placed;
    // Staged accounts A, A, B give the runs [0, 2) and [2, 3).
    for (size_t first = 0; first < m_staged.size();) {
        size_t end = first + 1;
        while (end < m_staged.size() && m_staged[end].account == m_staged[first].account) ++end;
        for (bool p : PlaceStaged(first, end, syncs)) placed.push_back(p);
        for (; first < end; ++first) {
            // `placed` grows run by run in staged order, so it is read by staged index.
            if (placed[first]) continue;
            // A copy that was not placed would otherwise linger under its hidden name.
            DeleteFileAt(m_staged[first].hidden);
            fail(m_staged[first].folder);
        }
    }
    m_staged.clear();
    if (!syncs.Flush()) fail("(a folder could not be synced)");
    for (const Delivery& d : m_deliveries) {
        // A delivery with firstCopy 2 and two local copies covers placed[2] and placed[3].
        const auto first = placed.begin() + static_cast<std::ptrdiff_t>(d.firstCopy);
        const auto end = first + static_cast<std::ptrdiff_t>(LocalDeliveryCopies().size());
        if (!std::all_of(first, end, [](bool p) { return p; })) continue;  // not received
        const MailInfo& info = d.info;
        theDataLog.WriteLog(info.TargetAddress,
                            info.ExternalAddress.empty() ? info.SenderAddress : info.ExternalAddress, "receive");
    }
    m_deliveries.clear();
    return failed.empty();
}
