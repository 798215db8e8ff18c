#pragma once
// Records the store's steps (SetDeliveryStepHook) while one client waits for its answer, each
// marked " (answered)" when the answer had reached the client by then: a test sees whether the
// server answered before or after a step. "counter synced" is left out, as it comes only when a
// number was handed out before.

#include <sys/socket.h>

#include <mutex>
#include <string>
#include <vector>

#include "store/data_mail.h"

class CAnsweredSteps {
public:
    explicit CAnsweredSteps(int clientFd) {
        std::lock_guard<std::mutex> lock(s_lock);
        s_fd = clientFd;
        s_steps.clear();
        SetDeliveryStepHook(Record);
    }
    ~CAnsweredSteps() { SetDeliveryStepHook(nullptr); }
    CAnsweredSteps(const CAnsweredSteps&) = delete;
    CAnsweredSteps& operator=(const CAnsweredSteps&) = delete;

    std::vector<std::string> Steps() const {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_steps;
    }

private:
    static void Record(const char* step) {
        std::lock_guard<std::mutex> lock(s_lock);
        if (std::string(step) == "counter synced") return;
        char byte;
        const bool answered = recv(s_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        s_steps.push_back(step + std::string(answered ? " (answered)" : ""));
    }

    static inline std::mutex s_lock;
    static inline std::vector<std::string> s_steps;
    static inline int s_fd = -1;
};
