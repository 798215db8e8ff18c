#pragma once
// Opening a file or an address with the desktop's handler (xdg-open), started without a shell.

#include <string>

// Starts the opener on the target and does not wait for it; false when it could not be started.
bool OpenWithDesktop(const std::string& target);
// Collects the openers that have ended (called once a second by the console).
void ReapDesktopOpeners();
// The help file: quillmere.pdf in the folder of the program file.
std::string HelpFilePath();
// The home page address: the setting "HomePage", or the project's page when it is empty.
std::string HomePageAddress();
// Tests: the program started in place of xdg-open (empty restores xdg-open).
void SetDesktopOpenerForTest(const std::string& program);
