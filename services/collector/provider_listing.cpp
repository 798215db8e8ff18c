/*
 * Keeps a mailbox's message ids in one byte buffer with an end offset per message, and finds the
 * ids that several messages share. Add appends ids in message order; Finish must follow the last
 * Add before Shared or SharedIds is used, and Clear resets everything for a new listing.
 */
#include "services/collector/provider_listing.h"

#include <algorithm>
#include <numeric>
#include <string_view>

bool IsAllowedUid(const std::string& id) {
    // Empty, longer than 70 characters, or containing spaces, controls or bytes above 0x7E are all
    // refused.
    if (id.empty() || id.size() > 70) return false;
    for (unsigned char c : id)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

void CProviderListing::Clear() {
    m_bytes.clear();
    m_ends.clear();
    m_shared.clear();
    m_firstShared.clear();
}

void CProviderListing::Add(const std::string& id) {
    m_bytes += id;
    m_ends.push_back(static_cast<uint32_t>(m_bytes.size()));
}

std::string CProviderListing::Id(int n) const {
    // n is 1-based. Example: ids "ab", "" and "c" give m_bytes "abc" and m_ends {2, 2, 3}, so
    // Id(2) is empty and Id(3) is "c".
    const uint32_t begin = n > 1 ? m_ends[n - 2] : 0;
    return m_bytes.substr(begin, m_ends[n - 1] - begin);
}

void CProviderListing::Finish() {
    auto view = [this](uint32_t i) {
        const uint32_t begin = i > 0 ? m_ends[i - 1] : 0;
        return std::string_view(m_bytes).substr(begin, m_ends[i] - begin);
    };
    // The message indexes in the order of their ids: equal ids lie side by side, each group in
    // the order of its messages.
    std::vector<uint32_t> order(m_ends.size());
    std::iota(order.begin(), order.end(), 0u);
    // The sort is stable, so within a group of equal ids the lowest message index comes first.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return view(a) < view(b); });
    m_shared.assign(m_ends.size(), false);
    m_firstShared.clear();
    for (size_t i = 1; i < order.size(); ++i) {
        // Empty ids never count as shared, even when several messages lack an id.
        if (view(order[i]).empty() || view(order[i]) != view(order[i - 1])) continue;
        // Only the first pair of a group records its earlier message, which by the stable sort is
        // the group's lowest index.
        if (!m_shared[order[i - 1]]) m_firstShared.push_back(order[i - 1]);
        m_shared[order[i]] = m_shared[order[i - 1]] = true;
    }
    // Puts the groups in message order, because the sort above left them in id order.
    std::sort(m_firstShared.begin(), m_firstShared.end());
}

std::vector<std::string> CProviderListing::SharedIds() const {
    std::vector<std::string> ids;
    for (uint32_t i : m_firstShared) ids.push_back(Id(static_cast<int>(i) + 1));
    return ids;
}
