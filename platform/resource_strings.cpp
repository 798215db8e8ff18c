/*
 * Holds every user-visible text in English and Chinese in one table, and picks the language from
 * the locale environment variables. LoadResourceString scans the table for the id and returns the
 * text in the chosen language, so callers pass only an id; an id that is not in the table gives
 * the empty text. ResourceLanguage reads the environment again on each call.
 */
#include "platform/resource_strings.h"

#include <cstdlib>
#include <cstring>

namespace {

// One row of the table: an id and its two texts as string literals; every row shown sets both
// texts.
struct ResourceString {
    int id;
    const char* english;
    const char* chinese;
};

// The string table, ordered by id (add entries in id order). Ids below 9000 are the program's
// numbered strings; 9000 and up are texts of this system's own that have no number there.
const ResourceString kStrings[] = {
    {101, "&About Quillmere...", "关于 Quillmere..."},
    {102, "External|Local|Options|Hide|Help", "External|Local|Options|Hide|Help"},
    {103, "Windows sockets initialization failed.", "网络初始化失败"},
    {125, "Smtp Auth", "SMTP验证"},
    {132, "Log", "日志"},
    {148, "Options", "选项"},
    {151, "is using port", "正在使用端口"},
    {152, "startup OK: port", "启动成功：端口"},
    {153, "startup failed", "启动失败"},
    {154, "Test OK", "测试成功"},
    {155, "Test Failed", "测试失败"},
    {156, "External Account", "外部帐号"},
    {157, "Local Account", "内部帐号"},
    {159, "Email Address", "邮件地址"},
    {160, "Enabled", "允许"},
    {162, "Pop3 Server Address", "Pop3 服务器地址"},
    {163, "Pop3 Port", "Pop3 端口"},
    {164, "Pop3 Ssl", "Pop3 Ssl"},
    {165, "Smtp Server Address", "Smtp 服务器地址"},
    {166, "Smtp Port", "Smtp 端口"},
    {167, "Smtp Ssl", "Smtp Ssl"},
    {168, "User Name", "姓名"},
    {169, "External Email Address", "外部邮件地址"},
    {170, "Local Email Address", "内部邮件地址"},
    {171, "Login Username", "登录帐号"},
    {172, "Are you sure to exit?", "是否真的退出?"},
    {173, "Are you sure to delete?", "是否真的删除?"},
    {174, "Hide", "隐藏"},
    {175, "Help", "帮助"},
    {176, "Log Date", "日志时间"},
    {177, "Log Source", "帐号"},
    {179, "Log Dest", "来源目标"},
    {180, "Log Cmd", "动作"},
    {181, "Add Local Account", "添加本地帐号"},
    {182, "Add External Account", "添加外部帐号"},
    {9001, "has no privilege to use port", "没有权限使用端口"},
    {9002, "cannot create the listener thread", "无法创建监听线程"},
    {9003, "is not a port number (0 to 65535)", "不是有效的端口号（0 到 65535）"},
    {9010, "Are you sure you want to delete this folder (Y/N)?", "您确认要删除该目录吗(Y/N)?"},
    {9011, "Information...", "提示信息..."},
    {9020,
     "The account could not be stored. Check that the address is a valid folder name and that no field is longer than "
     "255 characters.",
     "无法保存帐号。请检查地址是否可作为文件夹名，且各项不超过 255 个字符。"},
    {9021, "The account no longer exists.", "该帐号已不存在。"},
    {9022, "The Pop3 Port must be a number from 1 to 65535.", "POP3端口必须是 1 到 65535 之间的数字。"},
    {9023, "The Smtp Port must be a number from 1 to 65535.", "SMTP端口必须是 1 到 65535 之间的数字。"},
    {9024, "The Imap Port must be a number from 1 to 65535.", "IMAP端口必须是 1 到 65535 之间的数字。"},
    // printf formats: the setting, its stored text, the port used instead.
    {9030, "The setting %s holds \"%s\", which is not a port from 1 to 65535: the usual port %d is used.",
     "设置 %s 的值“%s”不是 1 到 65535 之间的端口，改用默认端口 %d。"},
    // printf formats: the database file (then the seconds waited, or the cause).
    {9031, "The database %s is in use by another program.\nQuillmere waits for it and starts as soon as it is free.",
     "数据库 %s 正被其他程序使用。\nQuillmere 正在等待，文件一旦可用即启动。"},
    {9032,
     "The database %s stayed in use by another program for %d s.\nQuillmere does not start: end the other program and "
     "start Quillmere again.",
     "数据库 %s 被其他程序占用了 %d 秒。\nQuillmere 无法启动：请关闭该程序后重新启动 Quillmere。"},
    {9033, "The database %s cannot be read: %s.\nQuillmere does not start.",
     "无法读取数据库 %s：%s。\nQuillmere 无法启动。"},
    // printf formats: what a column of an external account's row holds that cannot be used.
    {9034, "%s (not a port)", "%s（不是端口）"},
    {9035, "%s (holds a NUL byte)", "%s（含有 NUL 字节）"},
    // printf format: the program file.
    {9036,
     "Ports below 1024 need root, or once: sudo setcap cap_net_bind_service=+ep %s; or give the servers ports "
     "from 1024 up in Options, or with quill_seed --param PortSMTP=... PortPOP3=... PortIMAP=...",
     "1024 以下的端口需要 root 权限，或执行一次：sudo setcap cap_net_bind_service=+ep %s；也可以在“选项”中，"
     "或用 quill_seed --param PortSMTP=... PortPOP3=... PortIMAP=... 改用 1024 及以上的端口。"},
};

// compare takes at most as many characters as value holds, so a value shorter than the prefix
// compares unequal and gives false without reading past its end.
bool StartsWith(const std::string& value, const char* prefix) {
    return value.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// Only the start of the value is matched, so "zh_CN.UTF-8" and "zh_Hans_CN" give Chinese, while
// "zh_TW" and "zh_HK" fall through to English.
Language LanguageFromLocale(const std::string& value) {
    if (StartsWith(value, "zh_CN") || StartsWith(value, "zh_SG") || StartsWith(value, "zh_Hans"))
        return Language::Chinese;
    // "zh" alone, also with an encoding, modifier or a further LANGUAGE entry behind it.
    if (value == "zh" || StartsWith(value, "zh.") || StartsWith(value, "zh@") || StartsWith(value, "zh:"))
        return Language::Chinese;
    // Every other value, "C" and "POSIX" included, gives English.
    return Language::English;
}

Language ResourceLanguage() {
    // The first non-empty variable decides even when it names another language: with LANGUAGE=fr
    // and LANG=zh_CN the result is English, and a LANGUAGE list such as "de:zh_CN" is judged by
    // its first entry only.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return LanguageFromLocale(value);
    }
    return Language::English;
}

std::string LoadResourceString(int id, Language language) {
    // A linear scan in which the first row with the id wins; the id order of the table is not
    // needed for it.
    for (const ResourceString& s : kStrings) {
        if (s.id == id) return language == Language::Chinese ? s.chinese : s.english;
    }
    // An unknown id gives the empty text in both languages, never a fallback to the other
    // language.
    return std::string();
}

// Reads the environment again for every text, so a change of the locale variables takes effect at
// the next call.
std::string LoadResourceString(int id) { return LoadResourceString(id, ResourceLanguage()); }
