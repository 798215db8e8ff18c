#pragma once
// Numbers shared by the console's rules and its windows: views, commands, strings, icons.

// The views of the tree; each is also the id of the node's string and icon.
enum ViewId : int {
    kViewNone = 0,        // nothing selected
    kViewRoot = 128,      // "Quillmere": the list keeps what it showed
    kViewExternal = 156,  // the ExternalAccount table
    kViewLocal = 157,     // the LocalAccount table
    kViewLog = 132,       // today's activity log
};

// Command ids of the menus, the toolbar and the keys.
enum CommandId : int {
    kCmdOk = 1,      // Enter
    kCmdCancel = 2,  // Esc, the close box, File "Exit"
    kCmdAbout = 16,
    kCmdOptions = 148,
    kCmdMenuAddExternal = 156,  // File menu: performs the add of 182
    kCmdMenuAddLocal = 157,     // File menu: performs the add of 181
    kCmdHide = 174,
    kCmdHelp = 175,
    kCmdAddLocal = 181,
    kCmdAddExternal = 182,
    kCmdEdit = 32776,
    kCmdDelete = 32777,
    kCmdAddNew = 32779,
    kCmdHomePage = 32781,
};

// Icon ids of the artwork.
enum IconId : int {
    kIconApp = 128,
    kIconLog = 132,
    kIconOptions = 148,
    kIconExternal = 156,
    kIconLocal = 157,
    kIconHide = 174,
    kIconHelp = 175,
    kIconAddLocal = 181,
    kIconAddExternal = 182,
};

// String ids the console names.
enum ConsoleStringId : int {
    kStrAboutMenu = 101,
    kStrToolbarTexts = 102,
    kStrTestOk = 154,
    kStrTestFailed = 155,
    kStrUserName = 168,
    kStrLocalEmailAddress = 170,
    kStrExitQuestion = 172,
    kStrDeleteQuestion = 173,
    kStrAccountNotStored = 9020,    // the data layer refused an account's row
    kStrAccountGone = 9021,         // the account being edited was deleted meanwhile
    kStrBadPop3Port = 9022,         // the typed POP3 port is no port from 1 to 65535
    kStrBadSmtpPort = 9023,         // the same for the SMTP port
    kStrBadImapPort = 9024,         // the same for the IMAP port (Options)
    kStrStoredPortNotAPort = 9030,  // a stored port setting that is no port, and the port used
    kStrDatabaseWait = 9031,        // start-up waits for db.mdb, which another program holds
    kStrDatabaseLocked = 9032,      // db.mdb stayed held: Quillmere does not start
    kStrDatabaseUnreadable = 9033,  // db.mdb cannot be read: Quillmere does not start
    kStrStoredNotAPort = 9034,      // an external account's stored port that is no port
    kStrStoredNulByte = 9035,       // an external account's login user name with a NUL byte
    kStrPortPrivilegeNote = 9036,   // how a server gets a port below 1024
};
