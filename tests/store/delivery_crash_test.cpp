// A submission or delivery killed between any two steps, restarted with the counter write lost in
// several ways: no number is handed out twice and no acknowledged copy is missing. Submissions
// that run side by side share their folder fsyncs, and are killed at every step as well.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "program_folder.h"
#include "platform/file_ops.h"
#include "store/data_mail.h"
#include "store/staged_delivery.h"

namespace {

const char* const kSender = "alice@x.test";
const char* const kRecipient = "bob@x.test";

int g_killAtStep = 0;               // in the child: the step at which the process dies (0: never)
std::atomic<int> g_stepsPassed{0};  // by every thread of the child

void CountStep(const char*) {
    if (++g_stepsPassed == g_killAtStep) kill(getpid(), SIGKILL);
}

std::string Body(int id) {
    return "Subject: m" + std::to_string(id) + "\r\n\r\nmessage " + std::to_string(id) + "\r\n";
}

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

    enum class Flow { Staged, Direct };
    // Stores the messages `ids` in a new process: the sender's outbox file, then the recipient's
    // two copies (with the sender's sent and archive copies when staged, as the SMTP server does;
    // directly, through CDataMail::DeliverToLocal), then the acknowledgement. With several `threads`, each
    // thread stores its share of the ids at the same time as the others. Returns the ids
    // acknowledged before the process ended.
    std::set<int> SubmitInChild(Flow flow, const std::vector<int>& ids, int killAtStep, bool& killed, int threads = 1) {
        int pipeEnds[2];
        EXPECT_EQ(pipe(pipeEnds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(pipeEnds[0]);
            Restart(m_home);
            g_killAtStep = killAtStep;
            SetDeliveryStepHook(CountStep);
            auto submit = [&](int id) {
                int32_t n = theDataMail.NextMessageNumber(kSender);
                std::string path = theDataMail.FilePath(kSender, "outbox", MessageFileName(n), true);
                CAtomicFileWriter file;
                bool ok = n > 0 && file.Open(path) && file.Write(Body(id)) && file.Commit();
                DeliveryStep("outbox");
                MailInfo info;
                info.FilePath = path;
                info.SenderAddress = kSender;
                info.TargetAddress = kRecipient;
                if (flow == Flow::Staged) {
                    CStagedDelivery copies(path);
                    std::string failed;
                    ok = ok && copies.StageLocal(info) && copies.StageSent(kSender, SentCopyName(n)) &&
                         copies.Commit(failed);
                } else {
                    ok = ok && theDataMail.DeliverToLocal(info);
                }
                DeliveryStep("acknowledged");
                std::string ack = std::to_string(ok ? id : -id) + "\n";
                if (write(pipeEnds[1], ack.data(), ack.size()) < 0) _exit(2);
            };
            std::vector<std::thread> running;
            for (int t = 0; t < threads; ++t) {
                running.emplace_back([&, t] {
                    for (size_t i = static_cast<size_t>(t); i < ids.size(); i += static_cast<size_t>(threads))
                        submit(ids[i]);
                });
            }
            for (std::thread& thread : running) thread.join();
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
    std::map<int32_t, std::string> Messages(const std::string& address,
                                            std::map<std::string, std::set<std::string>>* byFolder = nullptr) {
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
    {"as left", "="}, {"old value", "[UserInfo]\r\nMaxID=1\r\n"}, {"removed", nullptr},
    {"empty", ""},    {"garbage", "[UserInfo]\r\nMaxID=x\r\n"},
};

TEST_F(DeliveryCrash, KilledBetweenAnyTwoStepsLosesNoAcknowledgedCopyAndReusesNoNumber) {
    const struct {
        const char* label;
        Flow flow;
        std::vector<std::string> senderFolders;  // where the sender's copies of a message are
        std::vector<int> ids;
        int threads;
    } flows[] = {
        {"submission", Flow::Staged, {"Sents", "Archive/Sents"}, {1, 2}, 1},
        {"delivery", Flow::Direct, {"Outbox"}, {1, 2}, 1},
        {"three submissions at once", Flow::Staged, {"Sents", "Archive/Sents"}, {1, 2, 3}, 3},
    };
    for (const auto& flow : flows) {
        // Killed at step 1, 2, ... until a run passes every step of its messages.
        bool killed = true;
        for (int step = 1; killed; ++step) {
            // The counter as the crash left it, and one of the ways of losing its last write, in
            // turn from step to step.
            for (const CounterLoss& loss : {kLosses[0], kLosses[1 + step % 4]}) {
                SCOPED_TRACE(std::string(flow.label) + " killed at step " + std::to_string(step) + ", counter " +
                             loss.label);
                std::filesystem::remove_all(Mail(""));
                ASSERT_TRUE(theDataMail.Open());
                MakeAccountFolders(kSender);
                MakeAccountFolders(kRecipient);

                std::set<int> acked = SubmitInChild(flow.flow, flow.ids, step, killed, flow.threads);
                if (!killed) {
                    EXPECT_EQ(acked.size(), flow.ids.size());
                }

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
                for (int id : SubmitInChild(flow.flow, {100}, 0, again)) acked.insert(id);
                EXPECT_FALSE(again);

                std::map<std::string, std::map<std::string, std::set<std::string>>> copies;
                for (const char* address : {kSender, kRecipient}) {
                    for (const auto& [number, content] : Messages(address, &copies[address])) {
                        if (content == Body(100)) {
                            EXPECT_GT(number, highest[address]) << address << " reused a number";
                        }
                    }
                }
                for (int id : acked) {
                    for (const std::string& folder : flow.senderFolders) {
                        EXPECT_EQ(copies[kSender][folder].count(Body(id)), 1u) << folder << " copy of " << id;
                    }
                    EXPECT_EQ(copies[kRecipient]["Inbox"].count(Body(id)), 1u) << "inbox copy of " << id;
                    EXPECT_EQ(copies[kRecipient]["Archive/Inbox"].count(Body(id)), 1u) << "archive copy of " << id;
                }
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace
