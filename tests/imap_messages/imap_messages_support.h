#pragma once
// A temporary folder for message files, removed with everything in it at the end of a test.

#include <string>
#include <vector>

class CTempFolder {
public:
    CTempFolder();
    ~CTempFolder();
    const std::string& Path() const { return m_path; }
    // Writes a file below the folder (sub-folders are made) and returns its path.
    std::string Write(const std::string& relative, const std::string& bytes) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    // File names in a sub-folder, sorted.
    std::vector<std::string> Names(const std::string& relative = "") const;

private:
    std::string m_path;
};
