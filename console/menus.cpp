/*
 * Builds the main window's menu bar and the list's pop-up as plain data. Each item is a command id
 * with its English and Chinese text. The pop-up uses the English text for both languages.
 */
#include "console/menus.h"

#include "console/console_ids.h"

// The File menu's Exit item sends kCmdCancel, so it reaches the same handler as the cancel
// command.
std::vector<MenuPopup> MainMenuBar() {
    return {
        {{"&File", "文件"},
         {{kCmdMenuAddExternal, {"Add &External Account", "添加外部帐号"}},
          {kCmdMenuAddLocal, {"Add &Local Account", "添加内部帐号"}},
          {kCmdCancel, {"&Exit", "关闭"}}}},
        {{"&Settings", "设置"}, {{kCmdOptions, {"&Options", "选项"}}}},
        {{"&Help", "帮助"},
         {{kCmdHelp, {"&Help", "帮助文档"}}, {kCmdHomePage, {"Home Page", "主页"}}, {kCmdAbout, {"&About", "关于"}}}},
    };
}

MenuPopup ListPopupMenu() {
    return {
        {"POPUP", "POPUP"},
        {{kCmdAddNew, {"Add &New", "Add &New"}}, {kCmdEdit, {"&Edit", "&Edit"}}, {kCmdDelete, {"&Delete", "&Delete"}}}};
}
