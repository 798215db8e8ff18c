#pragma once
// The program-folder fixture of tests/support, for the tests that include it by this path.
#include "../support/program_folder.h"
