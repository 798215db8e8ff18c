/*
 * Parses an INI file into an ordered list of sections, each an ordered list of key/value entries,
 * and answers lookups by names that ignore ASCII case. Load drops what was held before it reads.
 * SetString edits the same list, and Save writes it back through an atomic replacing write,
 * keeping the order of sections and keys but not the ";" comment lines.
 */
#include "platform/ini_file.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_ops.h"
#include "platform/text.h"

namespace {

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

bool CIniFile::Load(const std::string& path) {
    m_sections.clear();
    std::string text;
    if (!ReadWholeFile(path, text)) {
        return false;
    }
    for (const std::string& piece : Split(text, '\n')) {
        std::string line = TrimSpace(piece);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        // A "[" line without "]" opens no section, so the keys after it go to the section before
        // it.
        if (line[0] == '[') {
            size_t close = line.find(']');
            if (close != std::string::npos) {
                // For "[ Mail ]" close is 7, so substr(1, 6) gives " Mail ", trimmed to "Mail";
                // anything after "]" is ignored.
                m_sections.push_back({TrimSpace(line.substr(1, close - 1)), {}});
            }
            continue;
        }
        // Only the first "=" splits the line: "a=b=c" gives key "a" and value "b=c".
        size_t equals = line.find('=');
        // Keys before the first section header have no section to go to and are dropped.
        if (equals == std::string::npos || m_sections.empty()) {
            continue;
        }
        std::string key = TrimSpace(line.substr(0, equals));
        std::string value = TrimSpace(line.substr(equals + 1));
        Section& section = m_sections.back();
        bool replaced = false;
        for (Entry& entry : section.entries) {
            if (SameName(entry.key, key)) {
                entry.value = value;  // a later duplicate wins
                replaced = true;
            }
        }
        if (!replaced) {
            section.entries.push_back({key, value});
        }
    }
    return true;
}

const CIniFile::Entry* CIniFile::Find(const std::string& section, const std::string& key) const {
    // Load keeps a repeated section header as a separate section, so every section of that name is
    // searched in order and the first one holding the key wins.
    for (const Section& s : m_sections) {
        if (!SameName(s.name, section)) {
            continue;
        }
        for (const Entry& entry : s.entries) {
            if (SameName(entry.key, key)) {
                return &entry;
            }
        }
    }
    return nullptr;
}

std::string CIniFile::GetString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const Entry* entry = Find(section, key);
    return entry ? entry->value : defaultValue;
}

bool CIniFile::GetInt(const std::string& section, const std::string& key, long long& value) const {
    const Entry* entry = Find(section, key);
    if (!entry || entry->value.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    long long parsed = strtoll(entry->value.c_str(), &end, 10);
    // errno catches overflow, and `end` catches a missing number or trailing text: "42" gives 42,
    // while "42x" or "x" return false and leave `value` untouched.
    if (errno != 0 || end == entry->value.c_str() || *end != '\0') {
        return false;
    }
    value = parsed;
    return true;
}

void CIniFile::SetString(const std::string& section, const std::string& key, const std::string& value) {
    for (Section& s : m_sections) {
        if (!SameName(s.name, section)) {
            continue;
        }
        for (Entry& entry : s.entries) {
            if (SameName(entry.key, key)) {
                entry.value = value;
                return;
            }
        }
        // Only the first section of the name gets the new key; a missing section is added at the
        // end.
        s.entries.push_back({key, value});
        return;
    }
    m_sections.push_back({section, {{key, value}}});
}

std::string CIniFile::Text() const {
    std::string text;
    for (const Section& s : m_sections) {
        text += "[" + s.name + "]\r\n";
        for (const Entry& entry : s.entries) {
            text += entry.key + "=" + entry.value + "\r\n";
        }
    }
    return text;
}

bool CIniFile::Save(const std::string& path) const { return WriteFileAtomic(path, Text(), true); }
