#pragma once
// The text helpers of the command parsers live in platform/text.h.
#include "platform/text.h"
