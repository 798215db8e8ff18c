#pragma once
// The keyword lookup of the line sessions (POP3, SMTP): the first row of a command table whose
// keyword begins the line, in any letter case. Each session reads the argument behind the
// keyword by its own rule.

#include <cstddef>
#include <string>

#include "platform/text.h"

// `Row` has a `const char* keyword`. Null when no row's keyword begins the line.
template <typename Row, size_t N>
const Row* FindKeywordRow(const Row (&rows)[N], const std::string& line) {
    for (const Row& row : rows)
        if (StartsWithNoCase(line, row.keyword)) return &row;
    return nullptr;
}
