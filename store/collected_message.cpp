#include "store/collected_message.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "platform/mail_path.h"
#include "platform/operator_log.h"
#include "platform/text.h"
#include "store/folder_index.h"
#include "store/local_copies.h"

namespace {

const char* const kFileSuffix = ".collected";
const char* const kPlanSuffix = ".collected-plan";

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string FromHex(const std::string& text) {
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(value(text[i]) * 16 + value(text[i + 1])));
    return out;
}

// The id as a file name part: its bytes in hex; a long id keeps the hex of its start and adds a
// hash of the whole, so that the name stays short.
std::string KeyOf(const std::string& uid) {
    if (uid.size() <= 100) return Hex(uid);
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : uid) hash = (hash ^ c) * 1099511628211ULL;
    char tail[20];
    std::snprintf(tail, sizeof tail, "-%016llx", static_cast<unsigned long long>(hash));
    return Hex(uid.substr(0, 40)) + tail;
}

// Both names lead to the same content: one file, or two equal ones.
bool SameContent(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    if (sa.st_size != sb.st_size) return false;
    std::string da, db;
    return ReadWholeFile(a, da) && ReadWholeFile(b, db) && da == db;
}

// The pieces between separators; a separator at the end closes the last piece.
std::vector<std::string> Lines(const std::string& text, char separator) {
    std::vector<std::string> out = Split(text, separator);
    if (out.back().empty()) out.pop_back();
    return out;
}

bool FitsInPlan(const std::string& field) { return field.find_first_of("\t\r\n") == std::string::npos; }

}  // namespace

CCollectedMessage::CCollectedMessage(std::string externalAddress, std::string uid)
    : m_external(std::move(externalAddress)), m_uid(std::move(uid)) {
    const std::string folder = theDataMail.FolderPath(m_external, kFolderInbox, true);
    if (folder.empty()) return;
    const std::string base = folder + "/." + KeyOf(m_uid);
    m_file = base + kFileSuffix;
    m_plan = base + kPlanSuffix;
    ReadPlan();
}

bool CCollectedMessage::Downloaded() const { return PathExists(m_file); }

bool CCollectedMessage::Pending() const { return PathExists(m_plan); }

bool CCollectedMessage::ReadPlan() {
    std::string text;
    if (m_plan.empty() || !ReadWholeFile(m_plan, text)) return false;
    std::vector<std::string> lines = Lines(text, '\n');
    if (lines.size() < 2 || lines[1] != Hex(m_uid)) return false;  // another id of the same key
    for (size_t i = 2; i < lines.size(); ++i) {
        std::vector<std::string> f = Lines(lines[i], '\t');
        if ((f.size() != 4 && f.size() != 5) || (f[0] != "E" && f[0] != "R")) continue;
        std::string staged;
        if (f.size() == 5 && f[4][0] == '.' && IsSafeFolderComponent(f[4])) {
            const std::string folder = theDataMail.FolderPath(f[1], f[2]);
            if (!folder.empty()) staged = MailFilePath(folder, f[4]);
        }
        m_copies.push_back(Copy{f[0] == "E", f[1], f[2], f[3], staged});
    }
    m_readBack = true;
    return true;
}

bool CCollectedMessage::WritePlan() {
    // The id may hold any byte but a line end; it is written in hex.
    if (m_plan.empty() || !FitsInPlan(m_external)) return false;
    std::string text = m_external + "\n" + Hex(m_uid) + "\n";
    for (const Copy& c : m_copies) {
        if (!FitsInPlan(c.account)) return false;
        text += std::string(c.external ? "E" : "R") + "\t" + c.account + "\t" + c.folder + "\t" + c.name;
        if (!c.staged.empty()) text += "\t" + c.staged.substr(c.staged.rfind('/') + 1);
        text += "\n";
    }
    if (!WriteFileAtomic(m_plan, text)) return false;
    DeliveryStep("planned");
    return true;
}

bool CCollectedMessage::AddCopy(bool external, const std::string& account, const std::string& folder,
                                const char* markers, bool stage) {
    Copy copy{external, account, folder, std::string(markers) + ".eml", std::string()};  // no number yet
    if (stage) {
        // The file itself is the durable source until the copy is placed.
        const std::string path = theDataMail.FolderPath(account, folder, true);
        copy.staged = path.empty() ? path : StageHiddenCopy(m_file, path);
        if (copy.staged.empty()) return false;
    }
    m_copies.push_back(copy);
    return true;
}

bool CCollectedMessage::AddCopies(bool external, const std::string& account, bool stage) {
    for (const LocalCopy& copy : LocalDeliveryCopies())
        if (!AddCopy(external, account, copy.folder, copy.markers, stage)) return false;
    return true;
}

bool CCollectedMessage::PlacedBefore(Copy& copy, const std::string& folder) const {
    struct stat file, dir;
    if (stat(m_file.c_str(), &file) != 0 || stat(folder.c_str(), &dir) != 0) return false;
    for (const IndexedMessage& m : *ListIndexedFolder(folder)) {
        // A copy on the file's own file system is a link to it; elsewhere it holds its bytes.
        const bool same = dir.st_dev == file.st_dev ? m.inode == file.st_ino
                                                    : m.size == static_cast<uint64_t>(file.st_size) &&
                                                          SameContent(MailFilePath(folder, m.name), m_file);
        if (same) {
            copy.name = m.name;
            return true;
        }
    }
    return false;
}

bool CCollectedMessage::Place(Copy& copy, bool& made) {
    made = false;
    const std::string folder = theDataMail.FolderPath(copy.account, copy.folder, true);
    if (folder.empty()) return false;
    if (MessageNumberOf(copy.name) > 0) {
        // Placed before, unless its number went to another message (a counter lost in a crash)
        // or the plan comes from a run that numbered its copies before they were placed.
        const std::string path = MailFilePath(folder, copy.name);
        if (PathExists(path) && SameContent(path, m_file)) return true;
    } else if (m_readBack && PlacedBefore(copy, folder)) {
        return true;  // placed by a run that ended before it could write the plan again
    }
    const std::string from = copy.staged.empty() || !PathExists(copy.staged) ? m_file : copy.staged;
    CFolderSyncs syncs;
    const NewMessageFile file = theDataMail.NewMessageInPath(
        copy.account, folder, FlagMarkers(copy.name),
        [&](const std::string& path) {
            return from == m_file ? LinkOrCopyFile(m_file, path, syncs) : MoveNoReplace(from, path, syncs);
        },
        &syncs);
    if (file.path.empty() || !syncs.Flush()) return false;
    copy.name = file.name;
    copy.staged.clear();
    made = true;
    DeliveryStep("moved");
    return true;
}

bool CCollectedMessage::FileExternalCopies() {
    if (!Downloaded()) return false;
    bool planned = false;
    for (const Copy& c : m_copies) planned = planned || c.external;
    if (!planned && !(AddCopies(true, m_external, false) && WritePlan())) return false;
    bool ok = true;
    for (Copy& c : m_copies) {
        bool made;
        if (c.external && !Place(c, made)) ok = false;
    }
    return ok;
}

void CCollectedMessage::ForgetReceivers() {
    std::vector<Copy> kept;
    for (const Copy& c : m_copies) {
        if (c.external) {
            kept.push_back(c);
            continue;
        }
        if (!c.staged.empty()) DeleteFileAt(c.staged);
    }
    m_copies.swap(kept);
}

bool CCollectedMessage::StageFor(const MailInfo& info) {
    const size_t before = m_copies.size();
    if (AddCopies(false, info.TargetAddress, true)) return true;
    while (m_copies.size() > before) {
        if (!m_copies.back().staged.empty()) DeleteFileAt(m_copies.back().staged);
        m_copies.pop_back();
    }
    return false;
}

bool CCollectedMessage::Finish(std::string& failed) {
    failed.clear();
    // The file goes only after every copy was placed: without it, what is left is the plan.
    if (!Downloaded()) return DeleteFileAt(m_plan);
    std::vector<std::string> received;
    std::vector<Copy> missing;
    for (Copy& c : m_copies) {
        bool made;
        if (!Place(c, made)) {
            failed += (failed.empty() ? "" : ", ") + c.account + "/" + c.folder + "/" + c.name;
            missing.push_back(c);
        } else if (made && !c.external && c.folder == LocalDeliveryCopies().front().folder) {  // once an account
            received.push_back(c.account);
        }
    }
    for (const std::string& account : received) theDataLog.WriteLog(account, m_external, "receive");
    if (!failed.empty()) {
        // Only what is missing stays planned: a copy placed now may be read and deleted before
        // the next try, which must not bring it back.
        m_copies.swap(missing);
        WritePlan();
        return false;
    }
    DeleteFileAt(m_file);
    DeliveryStep("finished");
    return DeleteFileAt(m_plan);
}

int FinishCollectedMessages(const std::string& inboxFolder) {
    // Without the id table a recorded id cannot be told from a new one: nothing is touched.
    if (!theDataPop3Uidl.IsConnectionOpen()) return 0;
    std::vector<FindFileData> plans;
    FindFiles(inboxFolder, std::string(".*") + kPlanSuffix, plans);
    int finished = 0;
    for (const FindFileData& plan : plans) {
        std::string text;
        if (plan.isDirectory || !ReadWholeFile(MailFilePath(inboxFolder, plan.cFileName), text)) continue;
        std::vector<std::string> lines = Lines(text, '\n');
        if (lines.size() < 2) continue;
        const std::string& external = lines[0];
        const std::string uid = FromHex(lines[1]);
        CCollectedMessage message(external, uid);
        if (!theDataPop3Uidl.HasUidl(external, uid)) {
            message.FileExternalCopies();  // the rest waits for the next collection
            continue;
        }
        std::string failed;
        if (message.Finish(failed)) {
            ++finished;
        } else {
            ReportToOperator("collected message " + uid + " of " + external + ": copies not stored yet: " + failed);
        }
    }
    return finished;
}
