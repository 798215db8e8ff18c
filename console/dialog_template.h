#pragma once
// Dialog layouts in dialog units (x, y, width, height), the same in both languages unless a
// control names its own Chinese width. The windows turn the units into pixels with their font.

#include <vector>

#include "console/local_text.h"

enum class DlgKind {
    Text,         // static text, left-aligned
    Picture,      // static icon of iconId
    Group,        // group box
    Check,        // check box
    Push,         // push button
    DefaultPush,  // default push button
    Edit,
    PasswordEdit,
    ComboBox,
    Progress,
    ReportList,
    Tree,
    Placeholder,  // hidden: marks where a control made at run time goes
};

struct DlgUnits {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct DialogControl {
    int id;  // -1 for controls the code never names
    DlgKind kind;
    LocalText text;
    DlgUnits rect;
    int chineseWidth = 0;  // 0: as rect.width
    int iconId = 0;        // for pictures

    DlgUnits RectFor(Language language) const {
        DlgUnits r = rect;
        if (language == Language::Chinese && chineseWidth) r.width = chineseWidth;
        return r;
    }
};

struct DialogTemplate {
    int id;
    LocalText caption;
    int width;
    int height;
    std::vector<DialogControl> controls;

    // The first control with that id; null when none.
    const DialogControl* Find(int controlId) const;
};

enum DialogTemplateId : int { kDlgAbout = 100, kDlgMain = 102 };
enum MainControlId : int { kCtlList = 1059, kCtlToolbarPlace = 1000, kCtlStatusPlace = 1004, kCtlTree = 1061 };

DialogTemplate AboutDialogTemplate();
DialogTemplate MainDialogTemplate();
