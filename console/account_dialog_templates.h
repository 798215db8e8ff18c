#pragma once
// The layouts of the Options dialog (106), the external-account dialog (107) and the
// local-account dialog (108) in dialog units, with their texts in both languages.

#include "console/dialog_template.h"

enum AccountDialogTemplateId : int { kDlgOptions = 106, kDlgExternalAccount = 107, kDlgLocalAccount = 108 };

// Buttons of every dialog.
enum DialogButtonId : int { kBtnOk = 1, kBtnCancel = 2 };

enum OptionsControlId : int { kOptSmtpPort = 1035, kOptPop3Port = 1036, kOptImapPort = 1037, kOptAutoRun = 1038 };

enum ExternalControlId : int {
    kExtEnabled = 1018,
    kExtEmailAddress = 1045,
    kExtLoginUsername = 1046,
    kExtLoginPassword = 1047,
    kExtPop3Server = 1048,
    kExtPop3Port = 1041,
    kExtPop3Ssl = 1015,
    kExtSmtpServer = 1049,
    kExtSmtpPort = 1050,
    kExtSmtpSsl = 1051,
    kExtSmtpAuth = 1052,
    kExtTest = 1053,
    kExtProgress = 1040,
    kExtRelatedList = 1059,
    kExtRelatedLabel = 1062,
    kExtExpand = 1054,
    kExtGroup = 1060,
};

enum LocalControlId : int {
    kLocEnabled = 1018,
    kLocEmailAddress = 1045,
    kLocLoginPassword = 1047,
    kLocUserName = 1054,
    kLocExternalAddress = 1055,
};

DialogTemplate OptionsDialogTemplate();
DialogTemplate ExternalAccountDialogTemplate();
DialogTemplate LocalAccountDialogTemplate();
