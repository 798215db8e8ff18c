/*
 * Finds a message file by its number and measures the size a client sees: the file size less one
 * byte for each line that begins with a dot. Measured sizes go into one process-wide map under a
 * mutex. The key is device, inode, size and nanosecond modification time, so a changed file gets a
 * new key.
 */
#include "store/message_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "store/data_mail.h"

namespace {

// Sizes measured so far, by device, inode, size and modification time. Bounded: when full it
// starts again empty, which costs a re-read of each file, nothing more.
class CClientSizeCache {
public:
    using Key = std::tuple<dev_t, ino_t, off_t, int64_t>;
    bool Find(const Key& key, int64_t& size) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_sizes.find(key);
        if (it == m_sizes.end()) return false;
        size = it->second;
        return true;
    }
    void Put(const Key& key, int64_t size) {
        std::lock_guard<std::mutex> guard(m_lock);
        // When full, the whole map is dropped instead of a single entry.
        if (m_sizes.size() >= kLimit) m_sizes.clear();
        m_sizes[key] = size;
    }

private:
    static constexpr size_t kLimit = 200000;
    std::mutex m_lock;
    std::map<Key, int64_t> m_sizes;
};

CClientSizeCache theClientSizeCache;

}  // namespace

bool FindMessageFileByNumber(const std::string& folder, int32_t number, FindFileData& found) {
    if (folder.empty() || number < 1) return false;
    std::vector<FindFileData> entries;
    // MessageNumberOf confirms the exact number, since the prefix pattern for 7 also fits names
    // such as 70.eml.
    FindFiles(folder, std::to_string(number) + "*.eml", entries);
    for (const FindFileData& entry : entries) {
        if (!entry.isDirectory && MessageNumberOf(entry.cFileName) == number) {
            found = entry;
            return true;
        }
    }
    return false;
}

int64_t ClientMessageSize(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    const CClientSizeCache::Key key{st.st_dev, st.st_ino, st.st_size,
                                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    int64_t size = 0;
    if (theClientSizeCache.Find(key, size)) {
        ::close(fd);
        return size;
    }
    int64_t dots = 0;
    bool lineStart = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return -1;
        }
        if (n == 0) break;
        const char* p = buffer;
        const char* end = buffer + n;
        while (p < end) {
            // Each dot at a line start counts as one doubled byte. lineStart carries over between
            // reads, so a line split across buffers is still seen.
            if (lineStart && *p == '.') ++dots;
            const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
            if (!lf) {
                lineStart = false;
                break;
            }
            p = static_cast<const char*>(lf) + 1;
            lineStart = true;
        }
    }
    ::close(fd);
    // Example: a 100-byte file with two lines starting with a dot gives 98.
    size = static_cast<int64_t>(st.st_size) - dots;
    theClientSizeCache.Put(key, size);
    return size;
}
