/*
 * Joins the arguments after the program name into one tail, and sets a switch only when the whole
 * tail equals it, ignoring case.
 */
#include "console/command_line.h"

#include <strings.h>

std::string CommandTail(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tail;
}

CommandLine ParseCommandLine(const std::string& tail) {
    CommandLine line;
    line.mini = strcasecmp(tail.c_str(), "-mini") == 0;
    line.uninstall = strcasecmp(tail.c_str(), "-uninstall") == 0;
    return line;
}
