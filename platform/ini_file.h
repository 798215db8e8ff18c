#pragma once
// A small INI (profile) file: "[Section]" lines and "Key=Value" lines. Section and key names are
// compared without regard to ASCII case; values are kept as written, trimmed of blanks.

#include <string>
#include <vector>

class CIniFile {
public:
    // Reads `path`; false when it does not exist or cannot be read (the content is then empty).
    bool Load(const std::string& path);
    // The value of `key` in `section`, or `defaultValue` when there is none.
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue = "") const;
    // True and the value in `value` when the key exists and holds a whole decimal integer.
    bool GetInt(const std::string& section, const std::string& key, long long& value) const;
    // Sets a value, adding the section and the key when they are missing.
    void SetString(const std::string& section, const std::string& key, const std::string& value);
    // The file's text (CR LF line ends).
    std::string Text() const;
    // Replaces `path` atomically with Text() (temporary file, fsync, rename).
    bool Save(const std::string& path) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Entry* Find(const std::string& section, const std::string& key) const;
    std::vector<Section> m_sections;
};
