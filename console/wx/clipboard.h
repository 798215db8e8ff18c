#pragma once

#include <string>

// Offered: nothing in the program copies to the clipboard yet; only tests call it.
// Puts the text on the desktop's clipboard; false when the clipboard cannot be opened.
bool CopyTextToClipboard(const std::string& text);
