#pragma once

#include <string>

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config (the home folder from the password database when HOME is unset). No trailing
// slash. Read anew on every call.
std::string UserConfigHome();
