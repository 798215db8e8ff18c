/*
 * Builds file system paths for the mail store. Folder paths are normalised without trailing
 * slashes, and components that come from outside are checked before any of them is used.
 * ResolveMailFolder walks the components down from the root, matching each against the existing
 * directory entries without regard to case and, when asked, creating what is missing.
 * ResolveMailFile appends a checked file name to that folder, and an empty folder result carries
 * through MailFilePath as an empty file path.
 */
#include "platform/mail_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <strings.h>

#include "platform/text.h"

std::string NormalFolderPath(const std::string& path) {
    size_t size = path.size();
    while (size > 1 && path[size - 1] == '/') --size;
    return path.substr(0, size);
}

std::string MailFilePath(const std::string& folder, std::string_view name) {
    if (folder.empty()) return folder;
    std::string path = NormalFolderPath(folder);
    // Without this check the root would become "//name"; "/" with "x" gives "/x".
    if (path != "/") path += '/';
    path += name;
    return path;
}

bool IsSafeFolderComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (unsigned char c : name) {
        // Bytes are taken as unsigned so that UTF-8 bytes (0x80 and up) pass, while 0x00 to 0x1F
        // and DEL fail.
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> SplitFolderText(const std::string& text) { return SplitNonEmpty(text, "/\\"); }

namespace {

// The spelling under which `name` exists in `folder`: the exact name when present, else the first
// entry (in sorted order, so the choice is stable) equal to it without regard to ASCII case.
// Empty when there is none.
std::string FindEntry(const std::string& folder, const std::string& name) {
    struct stat st;
    // lstat does not follow a symbolic link, so an exact entry that is a dangling link still
    // counts as present.
    if (lstat(MailFilePath(folder, name).c_str(), &st) == 0) {
        return name;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return "";
    }
    std::string best;
    while (dirent* entry = readdir(dir)) {
        // Keeping the smallest matching name makes the result independent of readdir's order;
        // "INBOX" wins over "Inbox" because capitals sort first in ASCII.
        if (strcasecmp(entry->d_name, name.c_str()) == 0 && (best.empty() || best > entry->d_name)) {
            best = entry->d_name;
        }
    }
    closedir(dir);
    return best;
}

bool MakeOne(const std::string& path) {
    // Looked at first: a mkdir of an existing folder locks its parent against every other change.
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    // EEXIST means the folder appeared between the stat and the mkdir; the second stat confirms
    // that it is a directory.
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

}  // namespace

std::string ResolveMailFolder(const std::string& root, const std::vector<std::string>& components, bool create) {
    if (root.empty()) {
        return "";
    }
    for (const std::string& part : components) {
        if (!IsSafeFolderComponent(part)) {
            return "";
        }
    }
    if (create && !MakeOne(root)) {
        return "";
    }
    std::string path = root;
    bool missing = false;
    for (const std::string& part : components) {
        // Once a component is missing and nothing is created, every deeper one is missing too, so
        // the directory scans are skipped and the given spellings are kept.
        std::string found = missing ? std::string() : FindEntry(path, part);
        if (found.empty()) {
            missing = true;
            found = part;
        }
        path += "/" + found;
        if (missing && create) {
            if (!MakeOne(path)) {
                return "";
            }
            // Reset so that the next component is looked up inside the folder just made instead of
            // being taken as missing.
            missing = false;
        }
    }
    return path;
}

std::string ResolveMailFile(const std::string& root, const std::vector<std::string>& components,
                            const std::string& fileName, bool createFolders) {
    if (!IsSafeFolderComponent(fileName)) {
        return "";
    }
    return MailFilePath(ResolveMailFolder(root, components, createFolders), fileName);
}
