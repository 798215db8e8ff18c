/*
 * Provides a throwaway directory for tests: the constructor makes a uniquely named folder under
 * the system temp directory, and the destructor deletes it with all its contents, ignoring errors.
 * Write, Read, Exists and Names each join a relative path onto that folder. If creation failed,
 * Path() stays empty and the destructor removes nothing.
 */
#include "imap_messages_support.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

CTempFolder::CTempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "quill-imapmsg-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXX in the buffer in place, so tmpl then holds the created
    // name.
    if (mkdtemp(tmpl.data())) m_path = tmpl;
}

CTempFolder::~CTempFolder() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
}

std::string CTempFolder::Write(const std::string& relative, const std::string& bytes) const {
    fs::path p = fs::path(m_path) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

std::string CTempFolder::Read(const std::string& relative) const {
    std::ifstream in(fs::path(m_path) / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool CTempFolder::Exists(const std::string& relative) const {
    return fs::exists(fs::path(m_path) / relative);
}

std::vector<std::string> CTempFolder::Names(const std::string& relative) const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload returns an empty list for a missing folder instead of throwing.
    for (const auto& e : fs::directory_iterator(fs::path(m_path) / relative, ec))
        names.push_back(e.path().filename().string());
    // Directory iteration order is unspecified, so sorting keeps comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}
