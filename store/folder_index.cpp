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
#include "store/current_message_file.h"
#include "store/folder_index_private.h"
#include "store/message_flags.h"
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

// Where the entries of each number begin in a listing sorted by number: a table over the range
// of numbers when they lie close together (as a folder's numbers do), else a binary search.
class NumberPositions {
public:
    explicit NumberPositions(const std::vector<IndexedMessage>& listing) : m_listing(listing) {
        auto numbered = FirstOf(listing, 1);
        if (numbered == listing.end()) return;
        m_low = numbered->number;
        const int64_t range = static_cast<int64_t>(listing.back().number) - m_low + 1;
        if (range > static_cast<int64_t>(listing.size()) * 4 + 1024) return;
        m_first.assign(static_cast<size_t>(range), kNone);
        for (size_t i = static_cast<size_t>(numbered - listing.begin()); i < listing.size(); ++i) {
            uint32_t& first = m_first[static_cast<size_t>(listing[i].number - m_low)];
            if (first == kNone) first = static_cast<uint32_t>(i);
        }
    }
    // The position of the first entry of `number`, or the listing's size when it has none.
    size_t Find(int32_t number) const {
        if (!m_first.empty() && number >= m_low) {
            const size_t slot = static_cast<size_t>(number - m_low);
            return slot < m_first.size() && m_first[slot] != kNone ? m_first[slot] : m_listing.size();
        }
        auto it = FirstOf(m_listing, number);
        return it != m_listing.end() && it->number == number ? static_cast<size_t>(it - m_listing.begin())
                                                             : m_listing.size();
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    const std::vector<IndexedMessage>& m_listing;
    int32_t m_low = 0;
    std::vector<uint32_t> m_first;
};

// Reads the folder's names; an entry seen before under the same name and file keeps what was
// known of it, a new one is looked at with stat. The entries kept stay in their order and the
// new ones are merged in, so a folder read again is not sorted again.
bool ReadFolder(const std::string& folder, const std::vector<IndexedMessage>& before,
                std::vector<IndexedMessage>& after) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    const NumberPositions positions(before);
    std::vector<uint8_t> kept(before.size(), 0);
    std::vector<IndexedMessage> added;
    while (dirent* entry = readdir(dir)) {
        if (!IsMessageFileName(entry->d_name)) continue;
        const std::string_view name = entry->d_name;
        const int32_t number = MessageNumberOf(name);
        bool known = false;
        for (size_t i = positions.Find(number); i < before.size() && before[i].number == number; ++i) {
            if (before[i].inode == entry->d_ino && before[i].name == name) {
                kept[i] = 1;
                known = true;
                break;
            }
        }
        if (known) continue;
        struct stat st;
        if (stat(MailFilePath(folder, entry->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        IndexedMessage m;
        m.name = entry->d_name;
        m.number = number;
        m.size = static_cast<uint64_t>(st.st_size);
        m.modified = Nanoseconds(st.st_mtim);
        m.inode = st.st_ino;
        added.push_back(std::move(m));
    }
    closedir(dir);
    std::sort(added.begin(), added.end(), Before);
    after.clear();
    after.reserve(before.size() + added.size());
    auto next = added.begin();
    for (size_t i = 0; i < before.size(); ++i) {
        if (!kept[i]) continue;
        for (; next != added.end() && Before(*next, before[i]); ++next) after.push_back(std::move(*next));
        after.push_back(before[i]);
    }
    for (; next != added.end(); ++next) after.push_back(std::move(*next));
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
    const std::span<const IndexedMessage> entries = IndexedEntriesOf(*listing, number);
    return std::vector<IndexedMessage>(entries.begin(), entries.end());
}

std::span<const IndexedMessage> IndexedEntriesOf(const std::vector<IndexedMessage>& listing, int32_t number,
                                                 size_t from) {
    // A walk asks for the next numbers close by: a few steps before a binary search.
    size_t first = std::min(from, listing.size());
    for (int step = 0; step < 8 && first < listing.size() && listing[first].number < number; ++step) ++first;
    if (first < listing.size() && listing[first].number < number)
        first = static_cast<size_t>(std::lower_bound(listing.begin() + static_cast<std::ptrdiff_t>(first),
                                                     listing.end(), number,
                                                     [](const IndexedMessage& a, int32_t n) { return a.number < n; }) -
                                    listing.begin());
    size_t end = first;
    while (end < listing.size() && listing[end].number == number) ++end;
    return std::span<const IndexedMessage>(listing.data() + first, end - first);
}

std::shared_ptr<const IndexedOrder> ListIndexedFolderByTime(const std::string& path) {
    const IndexedFolder listing = ListIndexedFolder(path);
    auto sortByTime = [&listing]() {
        auto sorted = std::make_shared<IndexedOrder>();
        sorted->listing = listing;
        sorted->entries.reserve(listing->size());
        for (const IndexedMessage& m : *listing) sorted->entries.push_back(&m);
        std::stable_sort(sorted->entries.begin(), sorted->entries.end(),
                         [](const IndexedMessage* a, const IndexedMessage* b) { return a->modified < b->modified; });
        return std::shared_ptr<const IndexedOrder>(std::move(sorted));
    };
    const std::shared_ptr<FolderIndex> held = FolderIndexOf(path);
    FolderIndex& index = *held;
    std::lock_guard<std::mutex> guard(index.lock);
    if (index.listing != listing) return sortByTime();  // changed again since: for this caller alone
    if (!index.byTime || index.byTime->listing != listing) index.byTime = sortByTime();
    return index.byTime;
}

std::shared_ptr<const IndexedNumbers> IndexedNumbersOf(const std::string& path, const IndexedFolder& listing) {
    const std::shared_ptr<FolderIndex> held = FolderIndexOf(path);
    FolderIndex& index = *held;
    {
        std::lock_guard<std::mutex> guard(index.lock);
        if (index.numbersOf == listing && index.numbers) return index.numbers;
    }
    const std::vector<IndexedMessage>& entries = *listing;
    auto made = std::make_shared<IndexedNumbers>();
    made->numbers.reserve(entries.size());
    made->flags.reserve(entries.size());
    bool twice = false;  // a number listed under two names
    const std::string folder = NormalFolderPath(path) + "/";
    const uint8_t seen = FlagBitsOf(MarkerSeen);
    for (auto it = FirstOf(entries, 1); it != entries.end();) {
        auto end = it + 1;
        while (end != entries.end() && end->number == it->number) ++end;
        twice = twice || end - it > 1;
        const IndexedMessage& current = CurrentEntryOf(folder, std::span<const IndexedMessage>(&*it, end - it));
        const uint8_t bits = FlagBitsOf(current.Title());
        made->numbers.push_back(current.number);
        made->flags.push_back(bits);
        if (!(bits & seen) && made->unseen++ == 0) made->firstUnseen = made->numbers.size();
        it = end;
    }
    std::shared_ptr<const IndexedNumbers> numbers = std::move(made);
    if (twice) return numbers;
    std::lock_guard<std::mutex> guard(index.lock);
    if (index.listing == listing) {
        index.numbers = numbers;
        index.numbersOf = listing;
    }
    return numbers;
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

void KnownImapSizes(const std::string& path, const IndexedFolder& listing,
                    const std::vector<const IndexedMessage*>& entries, std::vector<int64_t>& sizes) {
    sizes.assign(entries.size(), -1);
    const std::shared_ptr<FolderIndex> held = FolderIndexOf(path);
    FolderIndex& index = *held;
    std::lock_guard<std::mutex> guard(index.lock);
    if (!listing || index.listing != listing) return;
    for (size_t i = 0; i < entries.size(); ++i) {
        const IndexedMessage& m = *entries[i];
        auto known = index.imapSizes.find(m.inode);
        if (known != index.imapSizes.end() && known->second.size == m.size && known->second.modified == m.modified)
            sizes[i] = known->second.imapSize;
    }
}
