#pragma once
// The menus of the main window: the menu bar (menu 128) and the list's pop-up (menu 135).

#include <vector>

#include "console/local_text.h"

struct MenuItem {
    int id;
    LocalText text;
};

struct MenuPopup {
    LocalText title;
    std::vector<MenuItem> items;
};

std::vector<MenuPopup> MainMenuBar();
MenuPopup ListPopupMenu();
