#include "store/mail_folder_changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "platform/mail_path.h"

namespace {

std::string ParentOf(const std::string& path) {
    const std::string folder = NormalFolderPath(path);
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

}  // namespace

bool CreateMailFolder(const std::string& path) {
    return IsDirectory(ParentOf(path)) && mkdir(NormalFolderPath(path).c_str(), 0777) == 0;
}

bool DeleteMailFolder(const std::string& path) { return rmdir(NormalFolderPath(path).c_str()) == 0; }

bool RenameMailFolder(const std::string& from, const std::string& to) {
    return IsDirectory(from) && IsDirectory(ParentOf(to)) &&
           MoveNoReplace(NormalFolderPath(from), NormalFolderPath(to));
}
