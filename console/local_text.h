#pragma once
// A text of the menus and dialog templates in both languages.

#include <string>

#include "platform/resource_strings.h"

struct LocalText {
    const char* english = "";
    const char* chinese = "";
    std::string Get(Language language) const { return language == Language::Chinese ? chinese : english; }
    std::string Get() const { return Get(ResourceLanguage()); }
};
