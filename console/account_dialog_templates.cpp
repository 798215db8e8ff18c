/*
 * Builds the three dialog layouts as DialogTemplate values: each one holds the dialog's id, its
 * title in English and Chinese, its width and height in dialog units, and its controls. Each
 * control has an id (-1 for labels, group boxes and pictures the code does not address), a kind,
 * its texts in both languages and its position and size. Some controls carry one or two further
 * values whose meaning DialogTemplate defines. Control ids come from the header, where the
 * external-account and local-account dialogs share values such as 1018, 1045 and 1047.
 */
#include "console/account_dialog_templates.h"

#include "console/console_ids.h"

// OK and Cancel stand in a column at x 219 outside the group box, which frames the picture, the
// three port label and edit pairs, and the auto-run check; a group at x 6 with width 274 ends at
// 280, inside the width of 286.
DialogTemplate OptionsDialogTemplate() {
    return {kDlgOptions,
            {"Options", "选项"},
            286,
            103,
            {{kBtnOk, DlgKind::DefaultPush, {"OK", "确定"}, {219, 12, 50, 14}},
             {-1, DlgKind::Group, {}, {6, 3, 274, 94}},
             {kBtnCancel, DlgKind::Push, {"Cancel", "取消"}, {219, 34, 50, 14}},
             {-1, DlgKind::Text, {"SMTP port", "SMTP 端口"}, {41, 17, 53, 8}},
             {kOptSmtpPort, DlgKind::Edit, {}, {104, 14, 103, 12}},
             {-1, DlgKind::Text, {"POP3 port", "POP3 端口"}, {41, 39, 53, 8}},
             {kOptPop3Port, DlgKind::Edit, {}, {104, 35, 103, 12}},
             {-1, DlgKind::Text, {"IMAP port", "IMAP 端口"}, {41, 59, 53, 8}},
             {kOptImapPort, DlgKind::Edit, {}, {104, 56, 103, 12}},
             {kOptAutoRun, DlgKind::Check, {"Auto run", "自动运行"}, {41, 78, 48, 10}},
             {-1, DlgKind::Picture, {}, {13, 15, 20, 20}, 0, kIconOptions}}};
}

// The Enabled check at y 4 sits on the group box's top edge at y 3; the related-account label and
// list lie below the group, the list ending at y 232 within the height of 234; the SMTP auth check
// has no text of its own, its label being a separate Text control.
DialogTemplate ExternalAccountDialogTemplate() {
    return {kDlgExternalAccount,
            {"External Account", "外部帐号"},
            380,
            234,
            {{kExtGroup, DlgKind::Group, {}, {6, 3, 368, 132}},
             {kExtEnabled, DlgKind::Check, {"Enabled", "允许"}, {14, 4, 38, 8}},
             {-1, DlgKind::Text, {"Email Address", "邮件地址"}, {51, 16, 73, 8}},
             {kExtEmailAddress, DlgKind::Edit, {}, {132, 12, 105, 12}},
             {-1, DlgKind::Text, {"Login Username", "登录帐号"}, {51, 30, 73, 8}},
             {kExtLoginUsername, DlgKind::Edit, {}, {132, 27, 105, 12}},
             {-1, DlgKind::Text, {"Login Password", "登录密码"}, {51, 45, 73, 8}},
             {kExtLoginPassword, DlgKind::PasswordEdit, {}, {132, 43, 105, 12}},
             {-1, DlgKind::Text, {"Pop3 Server Address", "POP3服务器地址"}, {51, 61, 73, 8}},
             {kExtPop3Server, DlgKind::Edit, {}, {132, 59, 105, 12}},
             {-1, DlgKind::Text, {"Pop3 Port", "POP3端口"}, {51, 76, 73, 8}},
             {kExtPop3Port, DlgKind::Edit, {}, {132, 75, 105, 12}},
             {kExtPop3Ssl, DlgKind::Check, {"Pop3 SSL", "POP3 SSL"}, {244, 77, 45, 10}, 47},
             {-1, DlgKind::Text, {"Smtp Server Address", "SMTP服务器地址"}, {51, 91, 73, 8}},
             {kExtSmtpServer, DlgKind::Edit, {}, {132, 89, 105, 12}},
             {-1, DlgKind::Text, {"Smtp Port", "SMTP端口"}, {51, 105, 73, 8}},
             {kExtSmtpPort, DlgKind::Edit, {}, {132, 105, 105, 12}},
             {kExtSmtpSsl, DlgKind::Check, {"Smtp SSL", "SMTP SSL"}, {244, 107, 45, 10}, 47},
             {-1, DlgKind::Text, {"Smtp need auth", "SMTP需要验证"}, {51, 120, 73, 8}},
             {kExtSmtpAuth, DlgKind::Check, {}, {132, 121, 105, 8}},
             {kExtTest, DlgKind::Push, {"Test", "测试"}, {310, 56, 50, 14}},
             {kBtnOk, DlgKind::DefaultPush, {"OK", "确定"}, {310, 12, 50, 14}},
             {kBtnCancel, DlgKind::Push, {"Cancel", "取消"}, {310, 34, 50, 14}},
             {kExtProgress, DlgKind::Progress, {}, {296, 91, 74, 11}},
             {kExtRelatedList, DlgKind::ReportList, {}, {7, 152, 366, 80}},
             {kExtRelatedLabel, DlgKind::Text, {"Related Local Account", "关联的本地帐号"}, {7, 142, 83, 8}},
             {-1, DlgKind::Picture, {}, {17, 19, 21, 20}, 20, kIconExternal},
             {kExtExpand, DlgKind::Push, {">>", ">>"}, {325, 119, 34, 12}}}};
}

// The group box spans nearly the whole dialog, from y 3 to 86 of 92; the external-address control
// is a combo box whose height of 83 runs past the group's bottom edge.
DialogTemplate LocalAccountDialogTemplate() {
    return {kDlgLocalAccount,
            {"Local Account", "内部帐号"},
            316,
            92,
            {{-1, DlgKind::Group, {}, {6, 3, 304, 83}},
             {kLocEnabled, DlgKind::Check, {"Enabled", "允许"}, {14, 4, 41, 10}, 32},
             {-1, DlgKind::Text, {"Email Address", "邮件地址(登录帐号)"}, {46, 16, 83, 8}},
             {kLocEmailAddress, DlgKind::Edit, {}, {135, 12, 105, 12}},
             {-1, DlgKind::Text, {"Login Password", "登录密码"}, {46, 32, 83, 8}},
             {kLocLoginPassword, DlgKind::PasswordEdit, {}, {135, 30, 105, 12}},
             {-1, DlgKind::Text, {"User Name", "用户姓名"}, {46, 50, 83, 8}},
             {kLocUserName, DlgKind::Edit, {}, {135, 48, 105, 12}},
             {-1, DlgKind::Text, {"External Email Address", "外部邮件帐号"}, {46, 69, 83, 8}},
             {kLocExternalAddress, DlgKind::ComboBox, {}, {135, 66, 106, 83}},
             {kBtnOk, DlgKind::DefaultPush, {"OK", "确定"}, {251, 12, 50, 14}},
             {kBtnCancel, DlgKind::Push, {"Cancel", "取消"}, {251, 34, 50, 14}},
             {-1, DlgKind::Picture, {}, {13, 19, 20, 20}, 0, kIconLocal}}};
}
