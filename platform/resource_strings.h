#pragma once

#include <string>

// The program's user-visible texts, by id, in English and Chinese.
enum class Language { English, Chinese };

// String ids beyond the console's own.
enum : int {
    kStrPortInUse = 151,              // "is using port"
    kStrStartupOk = 152,              // "startup OK: port"
    kStrStartupFailed = 153,          // "startup failed"
    kStrNoPortPrivilege = 9001,       // a bind refused for lack of privilege
    kStrListenerThreadFailed = 9002,  // the listener thread could not be created
    kStrNotAPort = 9003,              // a port number outside 0 to 65535
    kStrDeleteFolderQuestion = 9010,  // the navigation bar asks before deleting a folder
    kStrDeleteFolderCaption = 9011,
};

// The language chosen from the environment: Chinese when the first set (non-empty) of LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG begins with zh_CN, zh_SG, zh_Hans or is "zh"; English otherwise.
Language ResourceLanguage();
// The same decision for one locale value.
Language LanguageFromLocale(const std::string& value);
// The text of an id in the chosen language (or the given one); empty when there is none.
std::string LoadResourceString(int id);
std::string LoadResourceString(int id, Language language);
