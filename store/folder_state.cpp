#include "store/folder_state_private.h"

#include <map>

#include "platform/mail_path.h"

FolderState& FolderStateOf(const std::string& path) {
    thread_local std::string lastPath;
    thread_local FolderState* last = nullptr;
    if (last && lastPath == path) return *last;
    static std::mutex tableLock;
    static std::map<std::string, std::unique_ptr<FolderState>> table;
    std::lock_guard<std::mutex> guard(tableLock);
    std::unique_ptr<FolderState>& slot = table[NormalFolderPath(path)];
    if (!slot) slot = std::make_unique<FolderState>();
    lastPath = path;
    last = slot.get();
    return *slot;
}

FolderIndex& FolderIndexOf(const std::string& path) { return FolderStateOf(path).index; }
