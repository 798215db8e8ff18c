#pragma once

#include <string>

// Puts the text on the desktop's clipboard; false when the clipboard cannot be opened.
bool CopyTextToClipboard(const std::string& text);
