#pragma once
// A message's file found by its number. A flag change renames the file (store/message_rename.h),
// so another session can rename it between any two steps of whoever reads or changes it: every
// one of them finds the file's current name here, under one retry rule.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/folder_index.h"

// How often a step on a message file runs, under the name found anew before each further try,
// before it gives up.
inline constexpr int kMessageFileAttempts = 4;

// Of the names listed for one message number (a rename seen half-way lists the old name and the
// new one), the position of the name the file has now in `folder`: the
// one name, or the first of several that exists, else the first.
size_t CurrentNameAmong(const std::string& folder, const std::vector<std::string_view>& names);

// Of the listed entries of one message number (at least one), the one CurrentNameAmong chooses.
const IndexedMessage& CurrentEntryOf(const std::string& folder, std::span<const IndexedMessage> entries);
// The entry of message `number` in `listing`, the listing of `folder`, as CurrentNameAmong
// chooses it. False when the number is not listed.
bool FindCurrentMessage(const std::string& folder, const IndexedFolder& listing, int32_t number, IndexedMessage& found);
// The name of message `number` in the folder's listing as it is now; false, with `name` as it
// was, when the number is no longer listed.
bool FindCurrentMessageName(const std::string& folder, int32_t number, std::string& name);

// Called before each step of FollowMessageFile with the folder and the name the step is to use;
// lets a test rename or remove the file between the look-up and the step, as another session
// would. None by default.
using MessageFileStepHook = void (*)(const std::string& folder, const std::string& name);
inline std::atomic<MessageFileStepHook> g_messageFileStepHook{nullptr};
inline void SetMessageFileStepHook(MessageFileStepHook hook) { g_messageFileStepHook = hook; }

enum class MessageFileStep {
    Done,    // the step succeeded
    Gone,    // the message is no longer listed
    Failed,  // the step failed every time though the message is still listed
};

// Runs `step(name)` (a bool) on the file `name` of message `number` of `folder`; while it fails,
// the number is looked up again and the step runs under the name found, kMessageFileAttempts
// times in all. `name` is afterwards the name the message was last found under.
template <typename Step>
MessageFileStep FollowMessageFile(const std::string& folder, int32_t number, std::string& name, Step&& step) {
    for (int attempt = 0; attempt < kMessageFileAttempts; ++attempt) {
        if (attempt > 0 && !FindCurrentMessageName(folder, number, name)) return MessageFileStep::Gone;
        if (const MessageFileStepHook hook = g_messageFileStepHook.load(std::memory_order_relaxed)) hook(folder, name);
        if (step(name)) return MessageFileStep::Done;
    }
    return FindCurrentMessageName(folder, number, name) ? MessageFileStep::Failed : MessageFileStep::Gone;
}
