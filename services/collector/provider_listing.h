#pragma once
// The provider's mailbox as one session finds it after STAT: the unique id of every message by
// its number, and which ids more than one message carries. The ids are kept in one buffer, since
// a provider may list many messages.

#include <cstdint>
#include <string>
#include <vector>

// An id as POP3 allows it: 1 to 70 characters, each from 0x21 to 0x7E.
bool IsAllowedUid(const std::string& id);

class CProviderListing {
public:
    // The most messages a listing holds: a provider that counts more is not believed (their ids
    // alone could take 70 MB).
    static constexpr int kMostMessages = 1000000;

    void Clear();
    // The id of the next message; empty for one that has no id to go by.
    void Add(const std::string& id);
    // Once every message was added: marks the ids that more than one message carries.
    void Finish();

    int Count() const { return static_cast<int>(m_ends.size()); }
    // The id of message n (1 to Count()); empty when it has none.
    std::string Id(int n) const;
    // Another message of the listing carries the id of message n.
    bool Shared(int n) const { return m_shared[n - 1]; }
    // Every id that more than one message carries, once, in the order of its first message.
    std::vector<std::string> SharedIds() const;

private:
    std::string m_bytes;           // the ids one behind the other
    std::vector<uint32_t> m_ends;  // where the id of message n ends in m_bytes, at n - 1
    std::vector<bool> m_shared;
    std::vector<uint32_t> m_firstShared;  // the index of the first message of each shared id
};
