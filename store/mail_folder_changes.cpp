/*
 * Creates, removes and renames mail folders, each with one file-system call on the normalized
 * path. Removal and rename then call DropGoneFolderStates with the old path.
 */
#include "store/mail_folder_changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "platform/mail_path.h"
#include "store/folder_state_private.h"

namespace {

std::string ParentOf(const std::string& path) {
    const std::string folder = NormalFolderPath(path);
    // The parent is everything before the last slash of the normalized path. A path without a
    // slash has an empty parent, and IsDirectory is asked about that.
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

}  // namespace

bool CreateMailFolder(const std::string& path) {
    // The parent is checked first. mkdir fails when the folder already exists, which gives false.
    return IsDirectory(ParentOf(path)) && mkdir(NormalFolderPath(path).c_str(), 0777) == 0;
}

// What the process kept of a folder that is gone goes with it, once nobody uses it.
bool DeleteMailFolder(const std::string& path) {
    if (rmdir(NormalFolderPath(path).c_str()) != 0) return false;
    DropGoneFolderStates(path);
    return true;
}

bool RenameMailFolder(const std::string& from, const std::string& to) {
    // MoveNoReplace refuses an existing target, so nothing is overwritten.
    if (!IsDirectory(from) || !IsDirectory(ParentOf(to)) ||
        !MoveNoReplace(NormalFolderPath(from), NormalFolderPath(to)))
        return false;
    DropGoneFolderStates(from);
    return true;
}
