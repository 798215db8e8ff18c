#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/mail_path.h"
#include "platform/text.h"

namespace {

int64_t ToNanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A temporary file in the folder of `path`, named after it; -1 when it cannot be made.
int MakeTemp(const std::string& path, std::string& tempPath) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    tempPath = FolderOf(path) + "/." + name + ".tmp-XXXXXX";
    int fd = mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) {
        tempPath.clear();
    }
    return fd;
}

bool RenameInto(const std::string& from, const std::string& to, bool replace) {
    if (replace) {
        return rename(from.c_str(), to.c_str()) == 0;
    }
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

int FindFiles(const std::string& folder, const std::string& pattern, std::vector<FindFileData>& out) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return 0;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE | FNM_PERIOD) != 0) {
            continue;
        }
        struct stat st;
        if (stat((folder + "/" + name).c_str(), &st) != 0) {
            continue;  // gone in the meantime
        }
        FindFileData data;
        data.cFileName = name;
        data.nFileSize = static_cast<uint64_t>(st.st_size);
        data.isDirectory = S_ISDIR(st.st_mode);
        data.ftLastWriteTime = ToNanoseconds(st.st_mtim);
        data.ftLastAccessTime = ToNanoseconds(st.st_atim);
        data.ftCreationTime = ToNanoseconds(st.st_ctim);
        out.push_back(data);
        ++count;
    }
    closedir(dir);
    return count;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string GetFileExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return "";
    }
    return LowerAscii(path.substr(dot));
}

bool MakeFolder(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return IsDirectory(path);
}

bool IsTemporaryFileName(const std::string& name) {
    return name.size() > 1 && name[0] == '.' && name.find(".tmp-", 1) != std::string::npos;
}

namespace {

int RepairFolder(const std::string& folder, int depth) {
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if ((st.st_mode & 07777) != 0700) chmod(folder.c_str(), 0700);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> folders;
    int removed = 0;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat child;
            if (lstat(path.c_str(), &child) != 0) continue;
            type = S_ISDIR(child.st_mode) ? DT_DIR : S_ISREG(child.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) folders.push_back(path);
        else if (type == DT_REG && IsTemporaryFileName(name) && unlink(path.c_str()) == 0) ++removed;
    }
    closedir(dir);
    if (depth < 32)
        for (const std::string& path : folders) removed += RepairFolder(path, depth + 1);
    return removed;
}

}  // namespace

int RepairFolderTree(const std::string& root) { return RepairFolder(root, 0); }

bool ReadWholeFile(const std::string& path, std::string& data) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string result;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        result.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (ok) {
        data.swap(result);
    }
    return ok;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, bool replace, bool durable) {
    CAtomicFileWriter writer;
    writer.SetDurable(durable);
    if (!writer.Open(path) || !writer.Write(data)) {
        return false;
    }
    if (replace) {
        return writer.CommitReplacing();
    }
    return writer.Commit();
}

bool CopyInto(const std::string& from, const std::string& to, CAtomicFileWriter& writer) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat st;
    bool ok = fstat(in, &st) == 0 && writer.Open(to);
    char buffer[65536];
    while (ok) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            ok = writer.Write(buffer, static_cast<size_t>(n));
        }
    }
    close(in);
    if (ok) {
        writer.SetModificationTime(ToNanoseconds(st.st_mtim));
    }
    return ok;
}

bool CopyFileKeepTime(const std::string& from, const std::string& to) {
    CAtomicFileWriter writer;
    return CopyInto(from, to, writer) && writer.Commit();
}

bool LinkOrCopyFile(const std::string& from, const std::string& to, CFolderSyncs& syncs) {
    if (link(from.c_str(), to.c_str()) == 0) {
        syncs.AddFolderOf(to);
        return true;
    }
    if (errno == EEXIST || errno == ENOENT) {
        return false;
    }
    CAtomicFileWriter writer;  // another file system, or one without hard links
    return CopyInto(from, to, writer) && writer.Commit(syncs);
}

bool MoveNoReplace(const std::string& from, const std::string& to) {
    if (!RenameInto(from, to, false)) {
        return false;
    }
    SyncFolder(FolderOf(to));
    return true;
}

bool MoveNoReplace(const std::string& from, const std::string& to, CFolderSyncs& syncs) {
    if (!RenameInto(from, to, false)) {
        return false;
    }
    syncs.AddFolderOf(to);
    return true;
}

int64_t FreeBytesAt(const std::string& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) return -1;
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

bool DeleteFileAt(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool SetModificationTime(const std::string& path, int64_t nanoseconds) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
    times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

namespace {

bool FsyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// The fsyncs of one folder, shared by the threads that need one at the same time. Syncs are
// numbered in the order they begin; a caller needs the first one that begins after its call.
struct SharedFolderSync {
    std::mutex lock;
    std::condition_variable done;
    bool running = false;
    uint64_t begun = 0;       // syncs begun so far
    uint64_t finished = 0;    // the number of the last sync that finished
    uint64_t lastFailed = 0;  // the number of the last sync that failed
};

// The fsyncs of the folder `folder` (any spelling of its path). The mail store keeps the rest of
// what is shared about a folder; these stay here, below it.
SharedFolderSync& SharedSyncOf(const std::string& folder) {
    static std::mutex tableLock;
    static std::unordered_map<std::string, std::unique_ptr<SharedFolderSync>> table;
    std::lock_guard<std::mutex> guard(tableLock);
    std::unique_ptr<SharedFolderSync>& slot = table[NormalFolderPath(folder)];
    if (!slot) slot = std::make_unique<SharedFolderSync>();
    return *slot;
}

// AwaitFolderSync; without `wait`, it returns false at once (with `pending` set) where it would
// wait for another thread's fsync.
bool AwaitFolderSyncStep(const std::string& folder, uint64_t needed, bool wait, bool& pending) {
    // A group commit: while one thread's fsync runs, the threads that arrive wait, and the next
    // fsync, begun after all of their calls, serves them all at once.
    SharedFolderSync& sync = SharedSyncOf(folder);
    std::unique_lock<std::mutex> lock(sync.lock);
    pending = false;
    while (sync.finished < needed) {
        if (sync.running) {
            if (!wait) {
                pending = true;
                return false;
            }
            sync.done.wait(lock);
            continue;
        }
        sync.running = true;
        const uint64_t mine = ++sync.begun;
        lock.unlock();
        const bool ok = FsyncFolder(folder);
        lock.lock();
        sync.running = false;
        sync.finished = mine;
        if (!ok) sync.lastFailed = mine;
        sync.done.notify_all();
    }
    // Any failure since the needed sync counts: a failed fsync may have dropped the entries.
    return sync.lastFailed < needed;
}

}  // namespace

bool SyncFolder(const std::string& folder) { return AwaitFolderSync(folder, NextFolderSync(folder)); }

uint64_t NextFolderSync(const std::string& folder) {
    SharedFolderSync& sync = SharedSyncOf(folder);
    std::lock_guard<std::mutex> lock(sync.lock);
    return sync.begun + 1;
}

bool AwaitFolderSync(const std::string& folder, uint64_t needed) {
    bool pending;
    return AwaitFolderSyncStep(folder, needed, true, pending);
}

void CFolderSyncs::Add(const std::string& folder) {
    // The fsync is chosen now, right after the entry: one that begins later serves it, also when
    // it has ended by the time of the Flush.
    const uint64_t sync = NextFolderSync(folder);
    const std::string path = NormalFolderPath(folder);
    for (auto& [known, needed] : m_folders) {
        if (known == path) {
            needed = std::max(needed, sync);
            return;
        }
    }
    m_folders.emplace_back(path, sync);
}

void CFolderSyncs::AddFolderOf(const std::string& path) { Add(FolderOf(path)); }

bool CFolderSyncs::Flush() {
    // The folders that no other thread is syncing first, one fsync right after the other (where
    // the file system commits its journal once for all, the later ones end at once), then the
    // wait for those that another thread's fsync serves or that need one after it.
    bool ok = true;
    std::vector<std::pair<std::string, uint64_t>> later;
    for (const auto& [folder, sync] : m_folders) {
        bool pending;
        const bool synced = AwaitFolderSyncStep(folder, sync, false, pending);
        if (pending) {
            later.emplace_back(folder, sync);
        } else {
            ok = synced && ok;
        }
    }
    for (const auto& [folder, sync] : later) ok = AwaitFolderSync(folder, sync) && ok;
    m_folders.clear();
    return ok;
}

CAtomicFileWriter::~CAtomicFileWriter() { Abandon(); }

bool CAtomicFileWriter::Open(const std::string& finalPath) {
    Abandon();
    m_failed = false;
    m_mtime = -1;
    m_finalPath = finalPath;
    m_fd = MakeTemp(finalPath, m_tempPath);
    return m_fd >= 0;
}

bool CAtomicFileWriter::Write(const char* data, size_t size) {
    if (m_fd < 0 || m_failed) {
        return false;
    }
    if (!WriteAll(m_fd, data, size)) {
        m_failed = true;
    }
    return !m_failed;
}

void CAtomicFileWriter::SetModificationTime(int64_t nanoseconds) { m_mtime = nanoseconds; }

bool CAtomicFileWriter::Finish(bool replace, CFolderSyncs* syncs) {
    if (m_fd < 0) {
        return false;
    }
    bool ok = !m_failed;
    if (ok && m_mtime >= 0) {
        // Before the fsync, so that the time is as durable as the bytes.
        timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(m_mtime / 1000000000LL);
        times[1].tv_nsec = static_cast<long>(m_mtime % 1000000000LL);
        ok = futimens(m_fd, times) == 0;
    }
    ok = ok && (!m_durable || fsync(m_fd) == 0);
    ok = close(m_fd) == 0 && ok;
    m_fd = -1;
    if (ok) {
        ok = RenameInto(m_tempPath, m_finalPath, replace);
    }
    if (!ok) {
        unlink(m_tempPath.c_str());
        m_tempPath.clear();
        return false;
    }
    m_tempPath.clear();
    if (syncs) {
        syncs->AddFolderOf(m_finalPath);
    } else if (m_durable) {
        SyncFolder(FolderOf(m_finalPath));
    }
    return true;
}

bool CAtomicFileWriter::Commit() { return Finish(false, nullptr); }

bool CAtomicFileWriter::Commit(CFolderSyncs& syncs) { return Finish(false, m_durable ? &syncs : nullptr); }

bool CAtomicFileWriter::CommitAs(const std::string& finalPath, CFolderSyncs& syncs) {
    if (FolderOf(finalPath) != FolderOf(m_finalPath)) {
        Abandon();
        return false;
    }
    m_finalPath = finalPath;
    return Finish(false, m_durable ? &syncs : nullptr);
}

bool CAtomicFileWriter::CommitReplacing() { return Finish(true, nullptr); }

void CAtomicFileWriter::Abandon() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}
