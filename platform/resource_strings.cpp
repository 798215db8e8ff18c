#include "platform/resource_strings.h"

#include <cstdlib>
#include <cstring>

namespace {

struct ResourceString {
    int id;
    const char* english;
    const char* chinese;
};

// The string table, ordered by id. Add entries in id order.
const ResourceString kStrings[] = {
    {151, "is using port", "正在使用端口"},
    {152, "startup OK: port", "启动成功：端口"},
    {153, "startup failed", "启动失败"},
    {9001, "has no privilege to use port", "没有权限使用端口"},
    {9002, "cannot create the listener thread", "无法创建监听线程"},
    {9003, "is not a port number (0 to 65535)", "不是有效的端口号（0 到 65535）"},
};

bool StartsWith(const std::string& value, const char* prefix) {
    return value.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

Language LanguageFromLocale(const std::string& value) {
    if (StartsWith(value, "zh_CN") || StartsWith(value, "zh_SG") || StartsWith(value, "zh_Hans"))
        return Language::Chinese;
    // "zh" alone, also with an encoding, modifier or a further LANGUAGE entry behind it.
    if (value == "zh" || StartsWith(value, "zh.") || StartsWith(value, "zh@") || StartsWith(value, "zh:"))
        return Language::Chinese;
    return Language::English;
}

Language ResourceLanguage() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return LanguageFromLocale(value);
    }
    return Language::English;
}

std::string LoadResourceString(int id, Language language) {
    for (const ResourceString& s : kStrings) {
        if (s.id == id) return language == Language::Chinese ? s.chinese : s.english;
    }
    return std::string();
}

std::string LoadResourceString(int id) { return LoadResourceString(id, ResourceLanguage()); }
