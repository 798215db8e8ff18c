#pragma once
// The selected mailbox as one session sees it. Sequence numbers are 1..n over the mailbox's
// messages in ascending UID order, where the UID is the message file's number. The view keeps
// the UIDs it has announced, so sequence numbers stay put between the EXPUNGE responses that
// renumber them, whatever other sessions, POP3 or deliveries do to the folder meanwhile.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct IndexedMessage;

// A vector that a view shares (with the folder index and other views) until it changes it: the
// first change gives the view a copy of its own.
template <typename T>
class SharedVector {
public:
    SharedVector() = default;
    explicit SharedVector(std::shared_ptr<const std::vector<T>> shared) : m_data(std::move(shared)) {}
    // A copy shares what the other shares and copies what the other may still change.
    SharedVector(const SharedVector& other) { *this = other; }
    SharedVector& operator=(const SharedVector& other) {
        if (this == &other) return *this;
        m_own = other.m_own ? std::make_shared<std::vector<T>>(*other.m_own) : nullptr;
        m_data = m_own ? m_own : other.m_data;
        return *this;
    }
    SharedVector(SharedVector&&) = default;
    SharedVector& operator=(SharedVector&&) = default;

    const std::vector<T>& Get() const { return m_data ? *m_data : kEmpty; }
    size_t size() const { return Get().size(); }
    bool empty() const { return Get().empty(); }
    const T& operator[](size_t i) const { return Get()[i]; }
    const T& back() const { return Get().back(); }
    typename std::vector<T>::const_iterator begin() const { return Get().begin(); }
    typename std::vector<T>::const_iterator end() const { return Get().end(); }
    // The vector to change: the view's own.
    std::vector<T>& Edit() {
        if (!m_own) {
            m_own = std::make_shared<std::vector<T>>(Get());
            m_data = m_own;
        }
        return *m_own;
    }
    template <typename It>
    void assign(It first, It last) {
        Edit().assign(first, last);
    }
    friend bool operator==(const SharedVector& a, const std::vector<T>& b) { return a.Get() == b; }

private:
    static inline const std::vector<T> kEmpty;
    std::shared_ptr<const std::vector<T>> m_data;
    std::shared_ptr<std::vector<T>> m_own;  // m_data when it is the view's own
};

struct ImapMailboxView {
    bool selected = false;
    bool readOnly = false;               // EXAMINE, or the archive: nothing in the mailbox changes
    std::string folder;                  // the mailbox folder's path, ending in "/"
    std::string folderName;              // the mailbox's folder below the account folder ("Inbox", "Work/2024")
    SharedVector<int32_t> uids;          // ascending; sequence number n is uids[n - 1]
    SharedVector<uint8_t> flags;         // beside uids: the flags the client was last told (FlagBitsOf)
    std::unordered_set<int32_t> recent;  // the messages that are recent to this session

    void Clear() { *this = ImapMailboxView(); }
    // Sequence number of a UID, 0 when the view does not hold it.
    uint32_t SequenceOf(int32_t uid) const;
    uint32_t Count() const { return static_cast<uint32_t>(uids.size()); }
    int32_t HighestUid() const { return uids.empty() ? 0 : uids.back(); }
    // Records the flags of a title that the client has just been told.
    void NoteFlags(int32_t uid, std::string_view title);
    // The same for the message at a sequence number, with the flags as FlagBitsOf gives them.
    // The flags beside the UIDs are kept by every sync; before the first one there are none.
    void NoteFlagBits(uint32_t sequence, uint8_t bits) {
        // Sequence 0 wraps around; a flag told as the view has it changes nothing.
        if (sequence - 1 < flags.size() && flags[sequence - 1] != bits) flags.Edit()[sequence - 1] = bits;
    }
    // The markers of the flags the client was last told ("+S+F"), as a title's markers.
    std::string ToldMarkers(int32_t uid) const;
    // The FLAGS list of a title for the client: its markers, \Draft in a draft mailbox, and
    // \Recent for the messages recent to this session.
    std::string FlagList(int32_t uid, std::string_view title) const;
};

// Whether the messages of a mailbox folder ("Inbox", "Archive/Sents") can change flags and be
// expunged: not in the archive, which keeps its copies as they were stored.
bool MailboxTakesChanges(const std::string& folderName);

// Brings the view up to the folder's listing (ascending file numbers) and appends to out the
// untagged responses that tell the client: "* n EXPUNGE" for each announced message whose file
// has gone (only with expunges: never while a command that names sequence numbers runs), then
// "* n FETCH (FLAGS (...))" for each message whose flags differ from those it was told, then
// "* n EXISTS" and "* n RECENT" when messages arrived. Messages appear in the order of their
// numbers and a listing shows the folder between two changes (store/folder_index.h), so every new
// message lies above the highest announced UID. The files are compared by their names alone:
// nothing is read (a number listed under two names, a rename seen half-way, takes the name that
// exists now).
void SyncMailboxView(ImapMailboxView& view, const std::vector<IndexedMessage>& files, bool expunges, std::string& out);
