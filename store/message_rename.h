#pragma once
// The rename of a message file to other flag markers, under the lock of its folder's names
// (store/folder_index.h), so that a listing never sees the message under neither name.

#include <string>
#include <string_view>

// Renames the message file `fileName` of `folder` to carry `markers` in
// place of its own, never over another file. True when renamed; `fileName` is then the new name.
bool RenameToMarkers(const std::string& folder, std::string& fileName, std::string_view markers);
