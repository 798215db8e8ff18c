#pragma once
// The header lines of a message, each without its line end, kept in one text with a LF after
// every line: a header of many short (folded) lines costs about its own size, not a string per
// line. Lines never hold a LF themselves, since LF is what ends them.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

class ImapHeaderLines {
public:
    ImapHeaderLines() = default;
    ImapHeaderLines(std::initializer_list<std::string_view> lines) {
        for (std::string_view line : lines) Add(line);
    }

    void Add(std::string_view line) { m_text.append(line).append(1, '\n'); }
    void Clear() { m_text.clear(); }
    bool Empty() const { return m_text.empty(); }

    // The lines in order, as views of the text.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = std::string_view;

        Iterator(std::string_view text, size_t at) : m_text(text), m_at(at) {}
        std::string_view operator*() const { return m_text.substr(m_at, m_text.find('\n', m_at) - m_at); }
        Iterator& operator++() {
            m_at = m_text.find('\n', m_at) + 1;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

    private:
        std::string_view m_text;
        size_t m_at;
    };
    Iterator begin() const { return Iterator(m_text, 0); }
    Iterator end() const { return Iterator(m_text, m_text.size()); }

private:
    std::string m_text;
};
