#include "store/folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/file_ops.h"
#include "platform/mail_path.h"
#include "store/folder_index_private.h"
#include "store/message_file.h"
#include "store/wire_form.h"

namespace {

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

bool Before(const IndexedMessage& a, const IndexedMessage& b) {
    return a.number != b.number ? a.number < b.number : a.name < b.name;
}

// The entry of `number` in a listing, or the end.
std::vector<IndexedMessage>::const_iterator FirstOf(const std::vector<IndexedMessage>& listing, int32_t number) {
    return std::lower_bound(listing.begin(), listing.end(), number,
                            [](const IndexedMessage& a, int32_t n) { return a.number < n; });
}

// The size IMAP shows of one listed message of the folder (see IndexedImapSize).
int64_t MeasureImapSize(FolderIndex& index, const std::string& folder, const IndexedMessage& message) {
    {
        std::lock_guard<std::mutex> guard(index.lock);
        auto it = index.imapSizes.find(message.inode);
        if (it != index.imapSizes.end() && it->second.size == message.size && it->second.modified == message.modified)
            return it->second.imapSize;
    }
    int fd = open(MailFilePath(folder, message.name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    CWireFormReader reader(CWireFormReader::View::Imap);
    std::string piece;
    char buffer[65536];
    int64_t imapSize = 0;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0) break;
        piece.clear();
        reader.Feed(buffer, static_cast<size_t>(n), piece);
        imapSize += static_cast<int64_t>(piece.size());
    }
    close(fd);
    std::lock_guard<std::mutex> guard(index.lock);
    index.imapSizes[st.st_ino] = {static_cast<uint64_t>(st.st_size), Nanoseconds(st.st_mtim), imapSize};
    return imapSize;
}

// Reads the folder's names; an entry seen before under the same name and file keeps what was
// known of it, a new one is looked at with stat.
bool ReadFolder(const std::string& folder, const std::vector<IndexedMessage>& before,
                std::vector<IndexedMessage>& after) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::unordered_map<std::string_view, const IndexedMessage*> known;
    known.reserve(before.size());
    for (const IndexedMessage& m : before) known.emplace(m.name, &m);
    after.reserve(before.size() + 16);
    while (dirent* entry = readdir(dir)) {
        if (!IsMessageFileName(entry->d_name)) continue;
        auto it = known.find(entry->d_name);
        if (it != known.end() && it->second->inode == entry->d_ino) {
            after.push_back(*it->second);
            continue;
        }
        struct stat st;
        if (stat(MailFilePath(folder, entry->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        IndexedMessage m;
        m.name = entry->d_name;
        m.number = MessageNumberOf(m.name);
        m.size = static_cast<uint64_t>(st.st_size);
        m.modified = Nanoseconds(st.st_mtim);
        m.inode = st.st_ino;
        after.push_back(std::move(m));
    }
    closedir(dir);
    std::sort(after.begin(), after.end(), Before);
    return true;
}

}  // namespace

FolderNamesLock LockFolderNames(const std::string& folder) {
    std::shared_ptr<FolderIndex> index = FolderIndexOf(folder);
    std::mutex& names = index->names;
    return FolderNamesLock(std::move(index), names);
}

uint64_t QueuePlacement(const std::string& folder, std::shared_ptr<QueuedPlacement> placement) {
    const std::shared_ptr<FolderIndex> held = FolderIndexOf(folder);
    FolderIndex& index = *held;
    std::lock_guard<std::mutex> guard(index.queueLock);
    index.queue.push_back(std::move(placement));
    return ++index.queued;
}

bool RunPlacements(const std::string& folder, uint64_t ticket, bool durable) {
    // One thread at a time renames into the folder, and it places every file queued so far: the
    // placements keep their order without a hand-over from thread to thread.
    const std::shared_ptr<FolderIndex> held = FolderIndexOf(folder);
    FolderIndex& index = *held;
    std::unique_lock<std::mutex> names(index.names);
    while (index.ran < ticket) {
        std::vector<std::shared_ptr<QueuedPlacement>> batch;
        {
            std::lock_guard<std::mutex> guard(index.queueLock);
            batch.swap(index.queue);
        }
        // Nothing queued below the ticket: it was handed out by an earlier state of the folder,
        // dropped once the folder was gone (folder_state_private.h), and nothing is left to place.
        if (batch.empty()) break;
        bool any = false;
        for (const std::shared_ptr<QueuedPlacement>& p : batch) {
            p->placed = p->place();
            any = any || p->placed;
        }
        index.ran += batch.size();
        if (any) index.placedSync = NextFolderSync(folder);
    }
    const uint64_t sync = index.placedSync;
    names.unlock();
    return !durable || !sync || AwaitFolderSync(folder, sync);
}

IndexedFolder ListIndexedFolder(const std::string& path) {
    const std::string folder = NormalFolderPath(path);
    const std::shared_ptr<FolderIndex> held = FolderIndexOf(path);
    FolderIndex& index = *held;
    std::lock_guard<std::mutex> guard(index.lock);
    auto gone = [&index]() {
        index.known = false;
        index.listing = std::make_shared<const std::vector<IndexedMessage>>();
        index.imapSizes.clear();
        return index.listing;
    };
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return gone();
    if (index.known && index.trusted && index.device == st.st_dev && index.inode == st.st_ino &&
        index.modified == Nanoseconds(st.st_mtim) && index.changed == Nanoseconds(st.st_ctim))
        return index.listing;

    // The times that go with the listing are taken again under the names' lock: a change
    // between the first look and the lock is then part of the listing.
    std::unique_lock<std::mutex> names(index.names);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return gone();
    const int64_t modified = Nanoseconds(st.st_mtim), changed = Nanoseconds(st.st_ctim);
    // File times come from the coarse clock; a change in the tick of this reading could leave
    // the folder's times as they are now, so such a listing is checked again next time.
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const bool sameFolder = index.known && index.device == st.st_dev && index.inode == st.st_ino;
    static const std::vector<IndexedMessage> kNone;
    auto fresh = std::make_shared<std::vector<IndexedMessage>>();
    const bool read = ReadFolder(folder, sameFolder ? *index.listing : kNone, *fresh);
    const uint64_t placedSync = index.placedSync;
    names.unlock();
    // The files placed before the reading are shown only once they are durable: the placements
    // share their fsync, and the listing joins it (or runs it) rather than showing them early.
    if (read && placedSync) AwaitFolderSync(folder, placedSync);
    if (!read) {
        index.known = false;
        index.listing = std::make_shared<const std::vector<IndexedMessage>>();
        return index.listing;
    }
    if (!sameFolder) index.imapSizes.clear();
    index.known = true;
    index.device = st.st_dev;
    index.inode = st.st_ino;
    index.modified = modified;
    index.changed = changed;
    index.trusted = std::max(modified, changed) < Nanoseconds(now);
    // A listing read again with the same entries is kept, so that what was derived from it
    // (a session's view of it, its order by time) stays valid.
    auto same = [](const IndexedMessage& a, const IndexedMessage& b) { return a.inode == b.inode && a.name == b.name; };
    if (!sameFolder || !std::equal(fresh->begin(), fresh->end(), index.listing->begin(), index.listing->end(), same))
        index.listing = std::move(fresh);
    if (index.imapSizes.size() > index.listing->size() * 2 + 64) {
        std::unordered_map<ino_t, MeasuredSize> kept;
        for (const IndexedMessage& m : *index.listing) {
            auto it = index.imapSizes.find(m.inode);
            if (it != index.imapSizes.end()) kept.insert(*it);
        }
        index.imapSizes.swap(kept);
    }
    return index.listing;
}

std::vector<IndexedMessage> IndexedMessagesOf(const IndexedFolder& listing, int32_t number) {
    std::vector<IndexedMessage> found;
    for (auto it = FirstOf(*listing, number); it != listing->end() && it->number == number; ++it) found.push_back(*it);
    return found;
}

IndexedFolder ListIndexedFolderByTime(const std::string& path) {
    const IndexedFolder listing = ListIndexedFolder(path);
    auto sortByTime = [&listing]() {
        auto sorted = std::make_shared<std::vector<IndexedMessage>>(*listing);
        std::stable_sort(sorted->begin(), sorted->end(),
                         [](const IndexedMessage& a, const IndexedMessage& b) { return a.modified < b.modified; });
        return IndexedFolder(std::move(sorted));
    };
    const std::shared_ptr<FolderIndex> held = FolderIndexOf(path);
    FolderIndex& index = *held;
    std::lock_guard<std::mutex> guard(index.lock);
    if (index.listing != listing) return sortByTime();  // changed again since: for this caller alone
    if (index.byTimeOf != listing) {
        index.byTime = sortByTime();
        index.byTimeOf = listing;
    }
    return index.byTime;
}

int64_t IndexedImapSize(const std::string& path, const IndexedMessage& message) {
    return MeasureImapSize(*FolderIndexOf(path), NormalFolderPath(path), message);
}

int64_t IndexedImapSize(const std::string& path, const std::string& name) {
    const std::shared_ptr<FolderIndex> held = FolderIndexOf(path);
    FolderIndex& index = *held;
    IndexedMessage message;
    {
        // The listing as last read: the caller has just listed the folder.
        std::lock_guard<std::mutex> guard(index.lock);
        const std::vector<IndexedMessage>& listing = *index.listing;
        const int32_t number = MessageNumberOf(name);
        auto it = FirstOf(listing, number);
        while (it != listing.end() && it->number == number && it->name != name) ++it;
        if (it == listing.end() || it->name != name) return -1;
        auto known = index.imapSizes.find(it->inode);
        if (known != index.imapSizes.end() && known->second.size == it->size && known->second.modified == it->modified)
            return known->second.imapSize;
        message = *it;
    }
    return MeasureImapSize(index, NormalFolderPath(path), message);
}

void KnownImapSizes(const std::string& path, const IndexedFolder& listing, const std::vector<size_t>& positions,
                    std::vector<int64_t>& sizes) {
    sizes.assign(positions.size(), -1);
    const std::shared_ptr<FolderIndex> held = FolderIndexOf(path);
    FolderIndex& index = *held;
    std::lock_guard<std::mutex> guard(index.lock);
    if (!listing || index.listing != listing) return;
    const std::vector<IndexedMessage>& entries = *listing;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] >= entries.size()) continue;
        const IndexedMessage& m = entries[positions[i]];
        auto known = index.imapSizes.find(m.inode);
        if (known != index.imapSizes.end() && known->second.size == m.size && known->second.modified == m.modified)
            sizes[i] = known->second.imapSize;
    }
}
