#include "store/data_mail.h"

#include <algorithm>
#include <map>
#include <memory>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/data_system.h"
#include "platform/ini_file.h"
#include "platform/mail_path.h"
#include "platform/operator_log.h"
#include "store/folder_index.h"
#include "store/folder_state_private.h"
#include "store/mailbox_state.h"

CDataMail theDataMail;

namespace {

// The highest message number of any "*.eml" file in `folder` and the folders below it. Only the
// names are read (no stat per file), so that a large folder costs one pass over its entries.
int64_t HighestMessageNumber(const std::string& folder, int depth) {
    int64_t highest = 0;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return 0;
    }
    std::vector<std::string> folders;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.') {
            continue;  // ".", "..", and temporary files
        }
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = stat(MailFilePath(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder) {
            folders.push_back(name);
        } else {
            highest = std::max<int64_t>(highest, MessageNumberOf(name));
        }
    }
    closedir(dir);
    if (depth < 16) {
        for (const std::string& name : folders) {
            highest = std::max(highest, HighestMessageNumber(MailFilePath(folder, name), depth + 1));
        }
    }
    return highest;
}

// Writes the counter file. A write of the same length is made in place without fsync: it covers
// a few bytes of one block, so a crash leaves either the old or the new text, and a new number
// costs no wait for the disk (replacing the file would free its old blocks at every number, a
// wait where the file system discards freed blocks at once). A write that changes the length
// (a new file, a number with one more digit) replaces the file durably instead, so that no crash
// leaves a file whose length and bytes disagree. SyncCounter makes an in-place write durable.
// `after` is the file's state once written.
bool WriteCounterFile(const std::string& path, const std::string& text, struct stat& after) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return WriteFileAtomic(path, text, true, true) && lstat(path.c_str(), &after) == 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    if (st.st_size != static_cast<off_t>(text.size())) {
        close(fd);
        return WriteFileAtomic(path, text, true, true) && lstat(path.c_str(), &after) == 0;
    }
    bool ok = pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) && fstat(fd, &after) == 0;
    close(fd);
    return ok;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the file `now` is still the one written as `then`, unchanged since.
bool Unchanged(const struct stat& now, const struct stat& then) {
    return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_mode == then.st_mode &&
           now.st_size == then.st_size && SameTime(now.st_mtim, then.st_mtim) && SameTime(now.st_ctim, then.st_ctim);
}

// Whether the counter file at `path` is still the one this process last wrote, unchanged since:
// then `counter.last` is what it holds, and it need not be read.
bool CounterFileIsOurs(const AccountCounter& counter, const std::string& path) {
    struct stat now;
    return counter.known && counter.written && lstat(path.c_str(), &now) == 0 && Unchanged(now, counter.writtenStat);
}

// Where config.ini keeps the counter.
const char* const kCounterSection = "UserInfo";
const char* const kCounterKey = "MaxID";

// The counter file of an account folder.
std::string CounterPath(const std::string& accountFolder) { return MailFilePath(accountFolder, "config.ini"); }

}  // namespace

int64_t ReadMessageCounter(const std::string& accountFolder, CIniFile& file) {
    long long stored = 0;
    if (!file.Load(CounterPath(accountFolder)) || !file.GetInt(kCounterSection, kCounterKey, stored) || stored < 0) {
        return 0;
    }
    return stored;
}

int64_t ReadMessageCounter(const std::string& accountFolder) {
    CIniFile file;
    return ReadMessageCounter(accountFolder, file);
}

bool CDataMail::Open() {
    std::string root = theDataSystem.GetMailRoot();
    if (!FileExists(root)) {
        MakeFolder(root);
    }
    return true;
}

std::string CDataMail::FolderPath(const std::string& address, const std::string& folder, bool create) {
    if (!IsSafeFolderComponent(address)) {
        return "";
    }
    std::vector<std::string> components = {address};
    for (const std::string& part : SplitFolderText(folder)) {
        components.push_back(part);
    }
    return ResolveMailFolder(theDataSystem.GetMailRoot(), components, create);
}

std::string CDataMail::FilePath(const std::string& address, const std::string& folder, const std::string& fileName,
                                bool createFolders) {
    if (!IsSafeFolderComponent(fileName)) {
        return "";
    }
    std::string path = FolderPath(address, folder, createFolders);
    return MailFilePath(path, fileName);
}

int32_t CDataMail::NextMessageNumber(const std::string& address, const std::function<void(int32_t)>& whileHeld) {
    return AdvanceCounter(address, 1, whileHeld);
}

bool CDataMail::CanNumber(const std::string& address) { return AdvanceCounter(address, 0, nullptr) >= 0; }

int32_t CDataMail::AdvanceCounter(const std::string& address, int step, const std::function<void(int32_t)>& whileHeld) {
    // Each account's counter has its own lock, so that accounts do not wait for each other. The
    // counter file is written without fsync: the cost of a number is a small write, and the
    // numbers stay unique across a crash because the first number after a start comes from the
    // highest of the counter file and the numbers on disk.
    const int32_t none = step > 0 ? 0 : -1;
    std::string folder = FolderPath(address, "");
    if (folder.empty()) {
        return none;
    }
    const FolderStateHold state = FolderStateOf(folder);
    AccountCounter& counter = state->counter;
    std::lock_guard<std::mutex> lock(counter.lock);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return none;
    }
    if (counter.known && (counter.device != st.st_dev || counter.inode != st.st_ino)) {
        counter.known = false;  // the account folder was made anew
    }
    std::string path = CounterPath(folder);
    const bool ours = CounterFileIsOurs(counter, path);
    int64_t last = std::max(counter.told, counter.known ? counter.last : HighestMessageNumber(folder, 0));
    if (!ours) last = std::max<int64_t>(last, ReadMessageCounter(folder, counter.file));
    if (last > INT32_MAX - std::max(step, 1)) {
        return none;
    }
    if (step == 0 && ours) return static_cast<int32_t>(last);  // written before and unchanged since
    counter.written = false;
    counter.file.SetString(kCounterSection, kCounterKey, std::to_string(last + step));
    if (!WriteCounterFile(path, counter.file.Text(), counter.writtenStat)) {
        return none;
    }
    counter.written = true;
    counter.known = true;
    counter.device = st.st_dev;
    counter.inode = st.st_ino;
    counter.last = last + step;
    counter.told = std::max(counter.told, counter.last);
    counter.unsynced = true;
    if (step == 0) return static_cast<int32_t>(last);
    DeliveryStep("numbered");
    if (whileHeld) whileHeld(static_cast<int32_t>(last + 1));
    return static_cast<int32_t>(last + 1);
}

NewMessageFile CDataMail::NewMessageInPath(const std::string& address, const std::string& folderPath,
                                           const std::string& markers,
                                           const std::function<bool(const std::string&)>& place, CFolderSyncs* syncs) {
    return NewMessagesInPaths(address, {NewMessagePlacement{folderPath, markers, place}}, syncs).front();
}

std::vector<NewMessageFile> CDataMail::NewMessagesInPaths(const std::string& address,
                                                          const std::vector<NewMessagePlacement>& placements,
                                                          CFolderSyncs* syncs) {
    std::vector<NewMessageFile> files(placements.size());
    const std::string account = FolderPath(address, "");
    if (account.empty() || placements.empty()) return files;
    const FolderStateHold state = FolderStateOf(account);
    AccountCounter& counter = state->counter;
    std::vector<std::shared_ptr<QueuedPlacement>> queued;
    std::vector<uint64_t> tickets;
    // The files are queued for their folders while their numbers are the newest, and placed once
    // the counter's lock is let go: the renames into one folder keep the order of their numbers,
    // and the next number of the account does not wait for them.
    AdvanceCounter(address, static_cast<int>(placements.size()), [&](int32_t first) {
        for (size_t i = 0; i < placements.size(); ++i) {
            const NewMessagePlacement& p = placements[i];
            NewMessageFile& file = files[i];
            file.number = first + static_cast<int32_t>(i);
            file.name = MessageFileName(file.number, p.markers);
            file.path = MailFilePath(p.folderPath, file.name);
            auto placement = std::make_shared<QueuedPlacement>();
            placement->place = [&p, &file]() { return p.place(file.path); };
            queued.push_back(placement);
            tickets.push_back(QueuePlacement(p.folderPath, placement));
            counter.placements[NormalFolderPath(p.folderPath)] = tickets.back();  // under the counter's lock
        }
    });
    // The fsyncs come after the placements, so that the placements into one folder share them.
    for (size_t i = 0; i < tickets.size(); ++i) {
        NewMessageFile& file = files[i];
        const bool durable = RunPlacements(placements[i].folderPath, tickets[i], !syncs);
        if (!queued[i]->placed || !durable) {
            file.path.clear();
        } else if (syncs) {
            syncs->AddFolderOf(file.path);
        }
    }
    return files;
}

int64_t CDataMail::LastMessageNumber(const std::string& address) {
    std::string folder = FolderPath(address, "");
    if (folder.empty()) return 0;
    const FolderStateHold state = FolderStateOf(folder);
    AccountCounter& counter = state->counter;
    std::map<std::string, uint64_t> placements;
    int64_t last;
    {
        std::lock_guard<std::mutex> lock(counter.lock);
        last = CounterFileIsOurs(counter, CounterPath(folder))
                   ? counter.last
                   : std::max<int64_t>(counter.known ? counter.last : 0, ReadMessageCounter(folder));
        last = std::max(last, counter.told);
        counter.told = last;
        placements = counter.placements;
    }
    // Every message numbered up to `last` is queued; the number is told once it is placed and
    // durable.
    for (const auto& [folderPath, ticket] : placements) RunPlacements(folderPath, ticket, true);
    return last;
}

int32_t CDataMail::UidNext(const std::string& address, int64_t lastNumber, int32_t highestUid) {
    const int32_t next = MailboxUidNext(lastNumber, highestUid);
    std::string folder = FolderPath(address, "");
    if (folder.empty()) return next;
    const FolderStateHold state = FolderStateOf(folder);
    AccountCounter& counter = state->counter;
    std::lock_guard<std::mutex> lock(counter.lock);
    counter.told = std::max<int64_t>(counter.told, next - 1);
    return next;
}

bool CDataMail::SyncCounter(const std::string& address) {
    std::string folder = FolderPath(address, "");
    if (folder.empty()) {
        return false;
    }
    const FolderStateHold state = FolderStateOf(folder);
    AccountCounter& counter = state->counter;
    std::lock_guard<std::mutex> lock(counter.lock);
    if (!counter.unsynced) {
        return true;
    }
    // The file's name is on disk already: WriteCounterFile makes a new file durably.
    int fd = open(CounterPath(folder).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    counter.unsynced = !ok;
    if (ok) DeliveryStep("counter synced");
    return ok;
}

bool CDataMail::DeleteMessageFiles(const std::string& address, const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return true;
    }
    // The newest file may carry the highest number handed out: once it is gone only the counter
    // remembers that number, so the counter must be on disk first, or a crash gives it out again.
    if (!SyncCounter(address)) {
        ReportToOperator("the message counter of " + address + " cannot be written to disk (" +
                         std::string(strerror(errno)) + "): no message of it was deleted");
        return false;
    }
    CFolderSyncs syncs;
    for (const std::string& path : paths) {
        const FolderNamesLock names = LockFolderNames(path.substr(0, path.rfind('/')));
        DeleteFileAt(path);
        syncs.AddFolderOf(path);
    }
    DeliveryStep("messages deleted");
    // Until its folder is on disk a deleted message may come back after a power cut: the caller
    // answers only after this.
    if (!syncs.Flush()) {
        ReportToOperator("the message folders of " + address +
                         " cannot be written to disk (fsync failed): deleted messages may come back after a crash");
        return false;
    }
    DeliveryStep("folders synced");
    return true;
}

int32_t CDataMail::ListInbox(const std::string& address, std::vector<FindFileData>& list) {
    std::string folder = FolderPath(address, kFolderInbox);
    if (!folder.empty()) {
        IndexedFolder listing = ListIndexedFolder(folder);
        list.reserve(list.size() + listing->size());
        for (const IndexedMessage& m : *listing) {
            FindFileData entry;
            entry.cFileName = m.name;
            entry.nFileSize = m.size;
            entry.ftLastWriteTime = m.modified;
            list.push_back(std::move(entry));
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const FindFileData& a, const FindFileData& b) {
        return a.ftLastWriteTime < b.ftLastWriteTime;
    });
    return static_cast<int32_t>(list.size());
}

int32_t CDataMail::DeleteInboxFiles(const std::string& address, const std::vector<FindFileData>& list) {
    std::vector<std::string> paths;
    for (const FindFileData& entry : list) {
        std::string path = FilePath(address, kFolderInbox, entry.cFileName);
        if (!path.empty()) {
            paths.push_back(path);
        }
    }
    return DeleteMessageFiles(address, paths) ? 1 : 0;
}
