/*
 * Parses IMAP message sets into ranges, keeping "*" as kImapSetStar, and resolves them against the
 * selected mailbox. ImapSetContains tests one number against the ranges. SelectMessages turns each
 * range into a span of view positions, found by binary search over UIDs or directly from sequence
 * numbers. It then walks the spans in order, skipping positions already taken, and pairs each
 * position with its file in the listing. Both the view's UIDs and the listing must ascend by
 * number for the searches and walks to hold.
 */
#include "services/imap/imap_message_set.h"

#include <algorithm>

#include "platform/text.h"

namespace {

// A set number: digits without a leading zero, or "*".
bool ParseSetNumber(std::string_view text, uint32_t& value) {
    if (text == "*") {
        value = kImapSetStar;
        return true;
    }
    // Ten digits at most, accumulated in 64 bits so the UINT32_MAX check below still works:
    // "4294967296" passes here and fails there. A leading zero rejects "0" and "01".
    if (text.empty() || text.size() > 10 || text[0] == '0') return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > UINT32_MAX) return false;
    value = static_cast<uint32_t>(n);
    return true;
}

// The range with "*" standing for star, from its lower to its higher end.
ImapSetRange Resolved(const ImapSetRange& range, uint32_t star) {
    uint32_t a = range.low == kImapSetStar ? star : range.low;
    uint32_t b = range.high == kImapSetStar ? star : range.high;
    // A range written backwards is swapped: "5:2" becomes 2..5.
    return a <= b ? ImapSetRange{a, b} : ImapSetRange{b, a};
}

}  // namespace

bool ParseImapSet(std::string_view text, std::vector<ImapSetRange>& ranges) {
    ranges.clear();
    if (text.empty()) return false;
    for (const std::string& item : Split(text, ',')) {
        std::string_view piece = item;
        ImapSetRange range;
        size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            // On any bad item the function returns false with ranges still holding the items
            // parsed before it.
            if (!ParseSetNumber(piece, range.low)) return false;
            range.high = range.low;
        } else if (!ParseSetNumber(piece.substr(0, colon), range.low) ||
                   !ParseSetNumber(piece.substr(colon + 1), range.high)) {
            return false;
        }
        ranges.push_back(range);
    }
    return true;
}

bool ImapSetContains(const std::vector<ImapSetRange>& ranges, uint32_t value, uint32_t star) {
    for (const ImapSetRange& r : ranges) {
        const ImapSetRange span = Resolved(r, star);
        if (value >= span.low && value <= span.high) return true;
    }
    return false;
}

const IndexedMessage* FindMessageFile(const std::vector<IndexedMessage>& files, int32_t uid) {
    // Binary search, so files must be sorted by number; the exact match is then checked.
    auto it = std::lower_bound(files.begin(), files.end(), uid,
                               [](const IndexedMessage& f, int32_t n) { return f.number < n; });
    return it != files.end() && it->number == uid ? &*it : nullptr;
}

bool SelectMessages(const ImapMailboxView& view, const std::vector<IndexedMessage>& files, std::string_view set,
                    bool uid, std::vector<ImapSelectedMessage>& out, bool* gone) {
    out.clear();
    std::vector<ImapSetRange> ranges;
    if (!ParseImapSet(set, ranges)) return false;
    // With an empty view star is 0, so "*" resolves to 0..0 and selects nothing in either form.
    const uint32_t star = uid ? static_cast<uint32_t>(view.HighestUid()) : view.Count();
    const std::vector<int32_t>& uids = view.uids.Get();
    // Each range becomes the span of view positions it covers (found by binary search in the
    // ascending UIDs), so a set of a few messages costs the same in any size of mailbox.
    std::vector<std::pair<uint32_t, uint32_t>> spans;  // [first, end) positions
    for (const ImapSetRange& r : ranges) {
        const auto [a, b] = Resolved(r, star);
        uint32_t first, end;
        if (uid) {
            // The ends are compared as int64_t because a and b can reach 4294967295, beyond
            // int32_t.
            auto low = std::lower_bound(uids.begin(), uids.end(), static_cast<int64_t>(a),
                                        [](int32_t u, int64_t v) { return u < v; });
            auto high = std::upper_bound(uids.begin(), uids.end(), static_cast<int64_t>(b),
                                         [](int64_t v, int32_t u) { return v < u; });
            first = static_cast<uint32_t>(low - uids.begin());
            end = static_cast<uint32_t>(high - uids.begin());
        } else {
            // Sequence n is position n-1, and the end is clamped to the count: "3:10" in a
            // five-message view gives positions [2,5).
            first = a == 0 ? 0 : a - 1;
            end = std::min(b, view.Count());
        }
        if (first < end) spans.emplace_back(first, end);
    }
    // Sorted by first position, and next skips what earlier spans took: "1:3,2:5" gives [0,3) and
    // [1,5), and the second yields only positions 3 and 4.
    std::sort(spans.begin(), spans.end());
    uint32_t next = 0;  // positions below it are taken already
    for (const auto& [first, end] : spans) {
        // Both lists ascend: the files of a span are found by one search and a walk.
        auto f = files.begin();
        for (uint32_t i = std::max(first, next); i < end; ++i) {
            const int32_t number = uids[i];
            // Only the first position of each span pays for a binary search; later positions
            // advance f by walking, since both lists ascend.
            if (i == std::max(first, next))
                f = std::lower_bound(files.begin(), files.end(), number,
                                     [](const IndexedMessage& m, int32_t n) { return m.number < n; });
            while (f != files.end() && f->number < number) ++f;
            if (f != files.end() && f->number == number) out.push_back({i + 1, &*f});
            else if (gone) *gone = true;
        }
        next = std::max(next, end);
    }
    return true;
}
