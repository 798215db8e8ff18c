#pragma once
// The renames of message files to other flag markers, under the lock of their folder's names
// (store/folder_index.h), so that a listing never sees a message under neither name.

#include <string>
#include <string_view>

#include "platform/file_ops.h"

// The flag changes of one command in one folder: each file is renamed at once, and the folder's
// fsync, which makes all of them durable, runs once at Sync, before the command answers.
class CMarkerRenames {
public:
    explicit CMarkerRenames(const std::string& folder) : m_folder(folder) {}

    // Renames the message file `fileName` to carry `markers` in place of its own, never over
    // another file. True when renamed; `fileName` is then the new name.
    bool Rename(std::string& fileName, std::string_view markers);
    // Returns once an fsync of the folder that began after the last rename has ended; false, and
    // the operator told, when it failed: the changes may then be lost in a crash.
    bool Sync();

private:
    const std::string m_folder;
    CFolderSyncs m_syncs;
    bool m_renamed = false;  // since the last Sync
};
