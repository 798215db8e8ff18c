#pragma once
// Finding a stored message by its number, and its size as a client receives it.

#include <cstdint>
#include <string>

#include "platform/file_ops.h"

// The message file of `folder` (a path made by CDataMail::FolderPath) whose name begins with
// `number`, whatever flag markers it carries now; false when there is none.
bool FindMessageFileByNumber(const std::string& folder, int32_t number, FindFileData& found);

// The octets a client receives of the message file at `path`: message files keep the wire form,
// so this is the file's size less one dot for each line that begins with a dot.
// -1 when the file cannot be read. A file is measured once: the result is remembered by the
// file's identity, size and modification time, which stay the same across flag renames.
int64_t ClientMessageSize(const std::string& path);
