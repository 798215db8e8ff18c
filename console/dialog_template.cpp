/*
 * Holds the two dialog layouts the console builds in code, with captions in both languages, plus a
 * lookup of a control by id.
 */
#include "console/dialog_template.h"

#include "console/console_ids.h"

const DialogControl* DialogTemplate::Find(int controlId) const {
    for (const DialogControl& c : controls)
        if (c.id == controlId) return &c;
    return nullptr;
}

DialogTemplate AboutDialogTemplate() {
    return {
        kDlgAbout,
        {"About Quillmere", "关于 Quillmere"},
        236,
        97,
        {{-1, DlgKind::Picture, {}, {11, 11, 20, 20}, 0, kIconApp},
         {-1, DlgKind::Text, {"Quillmere Version 3.1", "Quillmere Version 3.1"}, {57, 10, 119, 8}},
         {-1, DlgKind::Text, {"Mail server for a small work group", "小型工作组的邮件服务器"}, {57, 25, 119, 8}, 160},
         {kCmdCancel, DlgKind::DefaultPush, {"Close", "关闭"}, {140, 66, 50, 14}}}};
}

DialogTemplate MainDialogTemplate() {
    return {kDlgMain,
            {"Quillmere", "羽笔邮件服务器 Quillmere"},
            500,
            276,
            {{kCtlList, DlgKind::ReportList, {}, {112, 28, 387, 234}},
             {kCtlToolbarPlace, DlgKind::Placeholder, {}, {1, 0, 498, 28}},
             {kCtlStatusPlace, DlgKind::Placeholder, {}, {0, 262, 498, 14}},
             {kCtlTree, DlgKind::Tree, {}, {0, 28, 110, 234}}}};
}
