#pragma once

#include <string>

// The switches of the command line. The command tail (every argument after the program name,
// joined by single blanks) is compared as a whole and without regard to case, so "-MINI" is
// "-mini" and "-mini x" is neither.
struct CommandLine {
    bool mini = false;       // start hidden in the notification area (or iconified)
    bool uninstall = false;  // close the running copy and delete the automatic start
};

std::string CommandTail(int argc, char** argv);
CommandLine ParseCommandLine(const std::string& tail);
