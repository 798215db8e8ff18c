// A submission killed between any two steps of its delivery, restarted with the counter write
// lost in several ways: no number is handed out twice and no acknowledged copy is missing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "../data/data_fixture.h"
#include "platform/file_ops.h"
#include "store/data_mail.h"

namespace {

const char* const kSender = "alice@x.test";
const char* const kRecipient = "bob@x.test";

int g_killAtStep = 0;  // in the child: the step at which the process dies (0: never)
int g_stepsPassed = 0;

void CountStep(const char*) {
    if (++g_stepsPassed == g_killAtStep) kill(getpid(), SIGKILL);
}

std::string Body(int id) { return "Subject: m" + std::to_string(id) + "\r\n\r\nmessage " + std::to_string(id) + "\r\n"; }

class DeliveryCrash : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        ASSERT_TRUE(theDataMail.Open());
        for (const char* address : {kSender, kRecipient}) {
            LocalAccountInfo account;
            account.EmailAddress = address;
            account.LoginPassword = "pw";
            ASSERT_TRUE(theDataLocalAccount.AddAccount(account));
        }
    }

    // Submits the messages `ids` in a new process, as the SMTP server does: the sender's outbox
    // file, then the recipient's two copies, every folder fsync'ed, then the acknowledgement.
    // Returns the ids acknowledged before the process ended.
    std::set<int> SubmitInChild(const std::vector<int>& ids, int killAtStep, bool& killed) {
        int pipeEnds[2];
        EXPECT_EQ(pipe(pipeEnds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(pipeEnds[0]);
            Restart(m_home);
            g_killAtStep = killAtStep;
            SetDeliveryStepHook(CountStep);
            for (int id : ids) {
                CFolderSyncs syncs;
                int32_t n = theDataMail.NextMessageNumber(kSender);
                DeliveryStep("numbered");
                std::string path = theDataMail.FilePath(kSender, "outbox", MessageFileName(n), true);
                CAtomicFileWriter file;
                bool ok = n > 0 && file.Open(path) && file.Write(Body(id)) && file.Commit(syncs);
                DeliveryStep("outbox");
                MailInfo info;
                info.FilePath = path;
                info.SenderAddress = kSender;
                info.TargetAddress = kRecipient;
                ok = ok && theDataMail.DeliverToLocal(info, syncs);
                ok = syncs.Flush() && ok;
                DeliveryStep("synced");
                std::string ack = std::to_string(ok ? id : -id) + "\n";
                if (write(pipeEnds[1], ack.data(), ack.size()) < 0) _exit(2);
            }
            _exit(0);
        }
        close(pipeEnds[1]);
        std::string text;
        char buffer[256];
        ssize_t got;
        while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
        close(pipeEnds[0]);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::set<int> acked;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            int id = std::stoi(text.substr(start, end - start));
            EXPECT_GT(id, 0) << "a delivery failed";
            acked.insert(id);
        }
        return acked;
    }

    // Number -> content of every message file of the account, across its folders; a number that
    // occurs twice fails the test.
    std::map<int32_t, std::string> Messages(const std::string& address, std::map<std::string, std::set<std::string>>* byFolder = nullptr) {
        std::map<int32_t, std::string> all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Mail(address))) {
            std::string name = entry.path().filename().string();
            int32_t number = MessageNumberOf(name);
            if (!entry.is_regular_file() || number == 0 || name[0] == '.') continue;
            std::string content;
            EXPECT_TRUE(ReadWholeFile(entry.path().string(), content));
            EXPECT_TRUE(all.emplace(number, content).second) << address << ": number " << number << " twice";
            std::string folder = std::filesystem::relative(entry.path().parent_path(), Mail(address)).string();
            if (byFolder) (*byFolder)[folder].insert(content);
        }
        return all;
    }
};

struct CounterLoss {
    const char* label;
    const char* text;  // the counter file's text after the crash; nullptr: removed, "=": as left
};

const CounterLoss kLosses[] = {
    {"as left", "="},
    {"old value", "[UserInfo]\r\nMaxID=1\r\n"},
    {"removed", nullptr},
    {"empty", ""},
    {"garbage", "[UserInfo]\r\nMaxID=x\r\n"},
};

TEST_F(DeliveryCrash, KilledBetweenAnyTwoStepsLosesNoAcknowledgedCopyAndReusesNoNumber) {
    constexpr int kStepsPerMessage = 7;  // numbered, outbox, numbered, inbox, numbered, archive, synced
    const std::vector<int> first = {1, 2, 3};
    std::string home = m_home;
    for (int step = 1; step <= kStepsPerMessage * 3 + 1; ++step) {
        for (const CounterLoss& loss : kLosses) {
            SCOPED_TRACE(std::string("killed at step ") + std::to_string(step) + ", counter " + loss.label);
            std::filesystem::remove_all(Mail(""));
            ASSERT_TRUE(theDataMail.Open());
            MakeAccountFolders(kSender);
            MakeAccountFolders(kRecipient);

            bool killed = false;
            std::set<int> acked = SubmitInChild(first, step, killed);
            EXPECT_EQ(killed, step <= kStepsPerMessage * 3);
            EXPECT_EQ(acked.size(), size_t((step - 1) / kStepsPerMessage));

            for (const char* address : {kSender, kRecipient}) {
                std::string counter = Mail(std::string(address) + "/config.ini");
                if (!loss.text) {
                    std::filesystem::remove(counter);
                } else if (std::string(loss.text) != "=") {
                    ASSERT_TRUE(WriteFileAtomic(counter, loss.text));
                }
            }
            std::map<std::string, int32_t> highest;
            for (const char* address : {kSender, kRecipient}) {
                auto before = Messages(address);
                highest[address] = before.empty() ? 0 : before.rbegin()->first;
            }

            bool again = false;
            for (int id : SubmitInChild({100, 101}, 0, again)) acked.insert(id);
            EXPECT_FALSE(again);

            std::map<std::string, std::map<std::string, std::set<std::string>>> copies;
            for (const char* address : {kSender, kRecipient}) {
                for (const auto& [number, content] : Messages(address, &copies[address])) {
                    if (content == Body(100) || content == Body(101)) {
                        EXPECT_GT(number, highest[address]) << address << " reused a number";
                    }
                }
            }
            for (int id : acked) {
                EXPECT_TRUE(copies[kSender]["Outbox"].count(Body(id))) << "outbox copy of " << id;
                EXPECT_TRUE(copies[kRecipient]["Inbox"].count(Body(id))) << "inbox copy of " << id;
                EXPECT_TRUE(copies[kRecipient]["Archive/Inbox"].count(Body(id))) << "archive copy of " << id;
            }
            if (HasFailure()) return;
        }
    }
}

}  // namespace
