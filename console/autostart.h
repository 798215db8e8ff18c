#pragma once
// The automatic start at logon: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/quillmere.desktop (default ~/.config/autostart) whose Exec line
// starts the program with "-mini". Automatic start is on exactly when that file exists and
// holds a non-empty Exec value.

#include <string>

// The path of the autostart entry for the current environment.
std::string AutostartPath();

// One argument quoted for an Exec line: in double quotes with ", `, $ and \ escaped by a
// backslash, then the string escapes of a desktop file applied (a backslash doubled, control
// characters as \n, \t, \r) and % written as %%.
std::string QuoteExecArgument(const std::string& argument);

// The Exec value that starts `programPath` minimised: the quoted path, a blank and -mini; with a
// `homeFolder`, through env with QUILLMERE_HOME set to it, so that the start at logon opens the
// same program folder.
std::string AutostartExecValue(const std::string& programPath, const std::string& homeFolder = {});

// The program folder the automatic start must carry: the absolute QUILLMERE_HOME folder when
// the program runs with one set, else empty (the folder of the program file needs no mention).
std::string AutostartHomeFolder();

// The Exec value of the autostart entry as stored (string escapes left as they are); empty when
// the file is missing, unreadable or has no Exec key in its [Desktop Entry] group.
std::string ReadAutostartExec();

// True when the autostart entry exists with a non-empty Exec value.
bool IsAutostartOn();

// Writes the autostart entry for `programPath` (and AutostartHomeFolder()) through a temporary file and a rename,
// making the autostart folder when it is missing. False when it could not be written.
bool WriteAutostart(const std::string& programPath);

// Deletes the autostart entry; true when it is gone afterwards (also when there was none).
bool DeleteAutostart();
