#include "store/mail_folder_changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "store/folder_state.h"

namespace {

std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool CreateMailFolder(const std::string& path) { return IsDirectory(ParentOf(path)) && mkdir(path.c_str(), 0777) == 0; }

// What the process kept of a folder that is gone goes with it, once nobody uses it.
bool DeleteMailFolder(const std::string& path) {
    if (rmdir(path.c_str()) != 0) return false;
    DropGoneFolderStates(path);
    return true;
}

bool RenameMailFolder(const std::string& from, const std::string& to) {
    if (!IsDirectory(from) || !IsDirectory(ParentOf(to)) || !MoveNoReplace(from, to)) return false;
    DropGoneFolderStates(from);
    return true;
}
