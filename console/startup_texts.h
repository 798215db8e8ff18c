#pragma once
// What a desktop user is told when the start-up cannot go on as usual, in the console's language:
// the wait for db.mdb while another program holds it, why Quillmere does not start, a stored
// port setting that is no port, and how a server gets a port below 1024.

#include <string>

// db.mdb is in use by another program and the start-up waits for it.
std::string DatabaseWaitText(const std::string& path);
// db.mdb stayed in use for `seconds`: Quillmere does not start.
std::string DatabaseLockedText(const std::string& path, int seconds);
// db.mdb cannot be read (`cause` as the database said it): Quillmere does not start.
std::string DatabaseUnreadableText(const std::string& path, const std::string& cause);
// The setting `name` holds `text`, which is no port: `port` is used instead.
std::string StoredPortNote(const std::string& name, const std::string& text, int port);
// How a server whose port needs a privilege gets it: the capability for `program` (the program
// file), or other ports through Options or the seed tool.
std::string PortPrivilegeNote(const std::string& program);
