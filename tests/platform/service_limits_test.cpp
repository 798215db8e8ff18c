// The time limits in force: one setter changes each of them, the reset restores production.

#include <gtest/gtest.h>

#include "platform/service_limits.h"

TEST(ServiceLimits, EachLimitReadsItsOwnValueAndTheResetRestoresProduction) {
    ServiceLimits limits;
    limits.ioTimeoutSeconds = 1;
    limits.lineIdleMs = 2;
    limits.tlsLineIdleMs = 3;
    limits.replyWaitMs = 4;
    limits.dataTransferMs = 5;
    limits.loginIdleMs = 6;
    limits.loginFailureDelayMs = 7;
    limits.databaseLockMs = 8;
    limits.collectorScanMs = 9;
    limits.collectorWaitMs = 10;
    limits.collectedMessageMs = 11;
    limits.collectedMessageBytes = 12;
    limits.freeSpaceMarginBytes = 13;
    limits.loginGraceMs = 14;
    limits.readConnectionIdleMs = 15;
    limits.relayReplyMs = 16;
    limits.relayDialogueMs = 17;
    limits.talkingGraceMs = 18;
    SetServiceLimitsForTest(limits);
    EXPECT_EQ(IoTimeoutSeconds(), 1);
    EXPECT_EQ(LineIdleMs(), 2);
    EXPECT_EQ(TlsLineIdleMs(), 3);
    EXPECT_EQ(ReplyWaitMs(), 4);
    EXPECT_EQ(DataTransferMs(), 5);
    EXPECT_EQ(LoginIdleMs(), 2);  // never more than the line idle limit
    EXPECT_EQ(LoginFailureDelayMs(), 7);
    EXPECT_EQ(DatabaseLockLimitMs(), 8);
    EXPECT_EQ(CollectorScanMs(), 9);
    EXPECT_EQ(CollectorWaitMs(), 10);
    EXPECT_EQ(CollectedMessageMs(), 11);
    EXPECT_EQ(CollectedMessageBytes(), 12);
    EXPECT_EQ(FreeSpaceMarginBytes(), 13);
    EXPECT_EQ(LoginGraceMs(), 14);
    EXPECT_EQ(ReadConnectionIdleMs(), 15);
    EXPECT_EQ(RelayReplyMs(), 16);
    EXPECT_EQ(RelayDialogueMs(), 17);
    EXPECT_EQ(TalkingGraceMs(), 18);
    EXPECT_EQ(CurrentServiceLimits().collectorWaitMs, 10);

    ResetServiceLimits();
    EXPECT_EQ(IoTimeoutSeconds(), 60);
    EXPECT_EQ(LineIdleMs(), 60000);
    EXPECT_EQ(TlsLineIdleMs(), 5000);
    EXPECT_EQ(ReplyWaitMs(), 5000);
    EXPECT_EQ(DataTransferMs(), 30 * 60 * 1000);
    EXPECT_EQ(LoginIdleMs(), 30000);
    EXPECT_EQ(LoginFailureDelayMs(), 2000);
    EXPECT_EQ(DatabaseLockLimitMs(), 60000);
    EXPECT_EQ(CollectorScanMs(), 5000);
    EXPECT_EQ(CollectorWaitMs(), 300000);
    EXPECT_EQ(CollectedMessageBytes(), 100 * 1024 * 1024);
    EXPECT_EQ(FreeSpaceMarginBytes(), 10 * 1024 * 1024);
    EXPECT_EQ(LoginGraceMs(), 4000);
    EXPECT_EQ(ReadConnectionIdleMs(), 3000);
    // A provider may take 30 s for any reply; the dialogue stays under a mail client's minute.
    EXPECT_EQ(RelayReplyMs(), 30000);
    EXPECT_EQ(RelayDialogueMs(), 50000);
    EXPECT_EQ(TalkingGraceMs(), 15000);
}
