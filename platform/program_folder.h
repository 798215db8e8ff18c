#pragma once

#include <string>

// The program folder: QUILLMERE_HOME when it is set and not empty, else the folder of the
// running executable. db.mdb, log/ and mail/ live there. Read anew on every call.
std::string ProgramFolder();
// The full path of the running executable (empty when it cannot be read).
std::string ProgramExecutablePath();
// ProgramFolder() joined with a relative name ("db.mdb", "log", ...).
std::string ProgramFilePath(const std::string& name);
