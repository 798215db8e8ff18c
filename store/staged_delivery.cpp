#include "store/staged_delivery.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "data/data_local_account.h"
#include "data/data_log.h"
#include "platform/file_ops.h"

CStagedDelivery::CStagedDelivery(std::string source) : m_source(std::move(source)) {}

CStagedDelivery::~CStagedDelivery() { RemoveStaged(); }

void CStagedDelivery::RemoveStaged() {
    for (const Staged& s : m_staged) DeleteFileAt(s.hidden);
    m_staged.clear();
}

bool CStagedDelivery::Stage(const std::string& account, const char* folder, const char* markers) {
    const std::string path = theDataMail.FolderPath(account, folder, true);
    const std::string hidden = path.empty() ? path : StageHiddenCopy(m_source, path);
    if (hidden.empty()) return false;
    m_staged.push_back(Staged{hidden, account, path, markers});
    return true;
}

bool CStagedDelivery::StageLocal(const MailInfo& info) {
    if (theDataLocalAccount.GetAccountState(info.TargetAddress) == AccountStateUnknown) return true;
    if (!theDataMail.CanNumber(info.TargetAddress)) return false;  // once for all its copies
    const size_t firstCopy = m_staged.size();
    for (const LocalCopy& copy : LocalDeliveryCopies())
        if (!Stage(info.TargetAddress, copy.folder, copy.markers)) return false;
    m_deliveries.push_back(Delivery{info, firstCopy});
    return true;
}

bool CStagedDelivery::StageSent(const std::string& address) {
    m_sentFolder = theDataMail.FolderPath(address, kFolderSents, true);
    if (m_sentFolder.empty() || !theDataMail.CanNumber(address)) return false;
    m_sentAccount = address;
    return Stage(address, kFolderArchiveSents, MarkerSeen);
}

bool CStagedDelivery::Place(const std::string& account, const std::string& folder, const std::string& markers,
                            const std::string& from, CFolderSyncs& syncs) {
    const NewMessageFile file = theDataMail.NewMessageInPath(
        account, folder + "/", markers, [&](const std::string& path) { return MoveNoReplace(from, path, syncs); },
        &syncs);
    DeliveryStep("moved");
    return !file.path.empty();
}

bool CStagedDelivery::Commit(std::string& failed) {
    failed.clear();
    auto fail = [&failed](const std::string& what) { failed += (failed.empty() ? "" : ", ") + what; };
    CFolderSyncs syncs;  // each folder is fsync'ed once, after all its copies are placed
    // The sent copy first, then the copies in the order they were staged.
    if (!m_sentAccount.empty() && !Place(m_sentAccount, m_sentFolder, MarkerSeen, m_source, syncs)) fail(m_sentFolder);
    std::vector<bool> placed(m_staged.size(), true);
    for (size_t i = 0; i < m_staged.size(); ++i) {
        const Staged& s = m_staged[i];
        if (!Place(s.account, s.folder, s.markers, s.hidden, syncs)) {
            DeleteFileAt(s.hidden);
            fail(s.folder);
            placed[i] = false;
        }
    }
    m_staged.clear();
    if (!syncs.Flush()) fail("(a folder could not be synced)");
    for (const Delivery& d : m_deliveries) {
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
