#pragma once

// Runs the program: opens the data, starts the services, waits for SIGTERM or SIGINT and
// stops everything in order. Returns the process exit code.
int RunQuillmere(int argc, char** argv);
