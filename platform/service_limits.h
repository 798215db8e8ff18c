#pragma once
// Every time limit of the servers, the clients, the collector and the start-up, and the size
// limits of a collected message. The members' initial values are the production limits; the test
// program shortens them with SetServiceLimitsForTest. The accessors read the limits in force at
// each call.

struct ServiceLimits {
    // SendData, Receive, RelaySockets and a TCP connect give up after this many seconds, counted
    // from the start of the call (0 or less: no limit).
    int ioTimeoutSeconds = 60;
    int lineIdleMs = 60000;    // a plain line read without data
    int tlsLineIdleMs = 5000;  // a TLS line read without data
    int replyWaitMs = 5000;    // a client waiting for a reply
    // The relay and the SMTP account Test: each reply of the provider (its greeting too) may take
    // this long, and the whole dialogue from the connect to the "354" reply to DATA must end
    // within the second limit, which stays under the minute that mail clients wait for a reply.
    int relayReplyMs = 30000;
    int relayDialogueMs = 50000;
    // The relay: from the client's end of the data to the client's reply, whatever the provider's
    // earlier steps took; its answer to the end of the data and to QUIT are waited for only within
    // it, which stays under the minute that mail clients wait.
    int relayEndOfDataMs = 55000;
    int dataTransferMs = 30 * 60 * 1000;  // the whole of a message's DATA
    int loginIdleMs = 30000;              // a session whose client has not logged in
    // A logged-in session's wait for its client's next command (RFC 3501 5.4, RFC 1939 3 and
    // RFC 5321 4.5.3.2.7 ask at least these); within a command the line limits above hold.
    int imapSessionIdleMs = 30 * 60 * 1000;
    int pop3SessionIdleMs = 10 * 60 * 1000;
    int smtpSessionIdleMs = 5 * 60 * 1000;
    int loginGraceMs = 4000;                        // a full pool closes a connection that has not logged in
                                                    // to make room only after it had this long to log in
    int loggingInGraceMs = 15000;                   // the same for one that has begun to log in
    int loginFailureDelayMs = 2000;                 // the pause before a refused login is answered
    int databaseLockMs = 60000;                     // the longest wait for a locked db.mdb at start-up
    int databaseBusyMs = 15000;                     // a connection's wait for another one's write lock
    int collectorScanMs = 5000;                     // the collector's period between scans of the accounts
    int collectorWaitMs = 300000;                   // an account job's wait between collections
    int collectedMessageMs = 30 * 60 * 1000;        // the whole download of one collected message
    int collectedMessageBytes = 100 * 1024 * 1024;  // the most one collected message may hold
    // The free space a download never goes below on the disk of the mail folders.
    int freeSpaceMarginBytes = 10 * 1024 * 1024;
    int readConnectionIdleMs = 3000;  // a data object's read connection unused this long is closed
};

// The limits in force.
ServiceLimits CurrentServiceLimits();
// Tests only: puts other limits in force. ResetServiceLimits restores the production limits.
void SetServiceLimitsForTest(const ServiceLimits& limits);
void ResetServiceLimits();

int IoTimeoutSeconds();
int LineIdleMs();
int TlsLineIdleMs();
int ReplyWaitMs();
int RelayReplyMs();
int RelayDialogueMs();
int RelayEndOfDataMs();
int DataTransferMs();
// The login idle limit, and never more than LineIdleMs().
int LoginIdleMs();
int ImapSessionIdleMs();
int Pop3SessionIdleMs();
int SmtpSessionIdleMs();
int LoginGraceMs();
int LoggingInGraceMs();
int LoginFailureDelayMs();
int DatabaseLockLimitMs();
int DatabaseBusyMs();
int CollectorScanMs();
int CollectorWaitMs();
int CollectedMessageMs();
int CollectedMessageBytes();
int FreeSpaceMarginBytes();
int ReadConnectionIdleMs();
