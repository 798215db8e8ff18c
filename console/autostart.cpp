/*
 * Manages the XDG autostart entry. Paths come from the user configuration folder. The Exec value
 * is built by quoting the program path and an optional home folder. The entry is written whole
 * through an atomic file write, or deleted. Reading back scans for the Exec key inside the
 * [Desktop Entry] group, and IsAutostartOn depends only on that value being non-empty.
 */
#include "console/autostart.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/file_ops.h"
#include "platform/program_folder.h"
#include "platform/text.h"
#include "platform/user_config.h"

namespace {

std::string AutostartFolder() { return UserConfigHome() + "/autostart"; }

// Makes `path` and every missing folder above it (mode 0700, as a configuration folder).
bool MakeFolders(const std::string& path) {
    // The search starts after position 0, so a leading slash gives no empty first part. For
    // /h/u/.config/autostart it makes /h, then /h/u, then /h/u/.config, then the whole path,
    // passing over each folder that already exists (EEXIST).
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // EEXIST is also returned when a plain file holds the name, so the final check confirms a
    // folder is there.
    return IsDirectory(path);
}

std::string TrimBlanks(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    // A carriage return is dropped only at the end, so a line ending in CRLF reads like one ending
    // in LF.
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string AutostartPath() { return AutostartFolder() + "/quillmere.desktop"; }

std::string QuoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The string escapes of the file format apply to the whole value, after the quoting.
    std::string value;
    // Example: the argument a"b% becomes "a\"b%" after quoting, and "a\\"b%%" after this pass.
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        case '%': value += "%%"; break;
        default: value += c;
        }
    }
    return value;
}

std::string AutostartExecValue(const std::string& programPath, const std::string& homeFolder) {
    std::string value = QuoteExecArgument(programPath) + " -mini";
    if (homeFolder.empty()) return value;
    // With home /srv/q and program /opt/q/quillmere this gives env QUILLMERE_HOME="/srv/q"
    // "/opt/q/quillmere" -mini.
    return "env QUILLMERE_HOME=" + QuoteExecArgument(homeFolder) + " " + value;
}

std::string AutostartHomeFolder() {
    const char* home = std::getenv("QUILLMERE_HOME");
    if (!home || !*home) return {};
    // The start at logon runs in another working folder: a relative folder is made absolute.
    std::error_code error;
    // The path made absolute is ProgramFolder(); when that fails, ProgramFolder() is returned
    // unchanged.
    std::filesystem::path folder = std::filesystem::absolute(ProgramFolder(), error);
    return error ? ProgramFolder() : folder.lexically_normal().string();
}

std::string ReadAutostartExec() {
    std::string data;
    if (!ReadWholeFile(AutostartPath(), data)) return {};
    bool inEntry = false;
    for (const std::string& piece : Split(data, '\n')) {
        std::string line = TrimBlanks(piece);
        if (!line.empty() && line[0] == '[') {
            // Every group header resets the flag, so an Exec key in a later group is not read.
            inEntry = line == "[Desktop Entry]";
        } else if (inEntry && line.compare(0, 4, "Exec") == 0) {
            std::string rest = TrimBlanks(line.substr(4));
            // Blanks may stand before the '='. A key such as ExecX is skipped because its rest
            // does not start with '='. The first matching Exec ends the search, even when its
            // value is empty.
            if (!rest.empty() && rest[0] == '=') return TrimBlanks(rest.substr(1));
        }
    }
    return {};
}

bool IsAutostartOn() { return !ReadAutostartExec().empty(); }

bool WriteAutostart(const std::string& programPath) {
    if (!MakeFolders(AutostartFolder())) return false;
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillmere\n"
        "Comment=Mail server for a small work group\n"
        "Exec=" +
        AutostartExecValue(programPath, AutostartHomeFolder()) +
        "\n"
        "Terminal=false\n";
    return WriteFileAtomic(AutostartPath(), entry);
}

bool DeleteAutostart() { return DeleteFileAt(AutostartPath()); }
