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

bool CStagedDelivery::Stage(const std::string& path) {
    if (path.empty() || !StageHiddenCopy(m_source, path)) return false;
    m_staged.push_back(Staged{HiddenPathOf(path), path});
    return true;
}

bool CStagedDelivery::StageLocal(const MailInfo& info) {
    if (theDataLocalAccount.GetAccountState(info.TargetAddress) == AccountStateUnknown) return true;
    const size_t firstCopy = m_staged.size();
    for (const LocalCopy& copy : LocalDeliveryCopies())
        if (!Stage(theDataMail.NewMessage(info.TargetAddress, copy.folder, copy.markers).path)) return false;
    m_deliveries.push_back(Delivery{info, firstCopy});
    return true;
}

bool CStagedDelivery::StageSent(const std::string& address, const std::string& sentName) {
    m_sentPath = theDataMail.FilePath(address, kFolderSents, sentName, true);
    if (m_sentPath.empty()) return false;
    return Stage(theDataMail.NewMessage(address, kFolderArchiveSents, MarkerSeen).path);
}

bool CStagedDelivery::Commit(std::string& failed) {
    failed.clear();
    CFolderSyncs syncs;  // each folder is fsync'ed once, after all its new entries
    std::vector<bool> placed(m_staged.size(), true);
    for (size_t i = 0; i < m_staged.size(); ++i) {
        const Staged& s = m_staged[i];
        if (!MoveNoReplace(s.hidden, s.path, syncs)) {
            DeleteFileAt(s.hidden);
            failed += (failed.empty() ? "" : ", ") + s.path;
            placed[i] = false;
        }
        DeliveryStep("moved");
    }
    m_staged.clear();
    if (!m_sentPath.empty() && !MoveNoReplace(m_source, m_sentPath, syncs))
        failed += (failed.empty() ? "" : ", ") + m_sentPath;
    DeliveryStep("moved");
    if (!syncs.Flush()) failed += (failed.empty() ? "" : ", ") + std::string("(a folder could not be synced)");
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
