#pragma once
// Opening the data at start-up.

// Opens the data objects in the start-up order (activity log, settings, collected ids, mail
// store, external and local accounts), creating what is missing, then makes the log and mail
// trees private (0700), finishes the collected messages whose id an earlier run recorded, and
// removes the temporary files it left behind (messages it never acknowledged among them).
// Every object that cannot open is one line with its path and cause on standard error. True
// when all of them opened.
bool OpenAllDataObjects();
