#include "store/folder_state_private.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "platform/mail_path.h"

namespace {

using StateTable = std::map<std::string, FolderStateHold>;

struct FolderStateTable {
    std::mutex lock;
    StateTable states;
    size_t keptAfterSweep = 0;  // the size the last sweep left
};

FolderStateTable& Table() {
    static FolderStateTable table;
    return table;
}

// The calling thread's memory of the last folder it asked for.
struct LastFolder {
    std::string path;
    FolderStateHold state;
};

LastFolder& ThreadLastFolder() {
    thread_local LastFolder last;
    return last;
}

// A state nobody but the table holds, with no placement queued or running and no counter in use.
// Only tried, never waited for: the caller holds the table's lock.
bool Unused(const FolderStateHold& state) {
    if (state.use_count() != 1) return false;
    FolderIndex& index = state->index;
    std::unique_lock<std::mutex> names(index.names, std::try_to_lock);
    std::unique_lock<std::mutex> queue(index.queueLock, std::try_to_lock);
    std::unique_lock<std::mutex> counter(state->counter.lock, std::try_to_lock);
    return names && queue && counter && index.queue.empty() && index.ran == index.queued;
}

bool FolderIsGone(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

// Drops the unused states of gone folders among [from, to); the caller holds the table's lock.
void DropGone(StateTable& states, StateTable::iterator from, StateTable::iterator to) {
    while (from != to) {
        if (Unused(from->second) && FolderIsGone(from->first)) from = states.erase(from);
        else ++from;
    }
}

}  // namespace

FolderStateHold FolderStateOf(const std::string& path) {
    LastFolder& last = ThreadLastFolder();
    if (last.state && last.path == path) return last.state;
    last.state.reset();  // no longer held by this thread's memory
    FolderStateTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    FolderStateHold& slot = table.states[NormalFolderPath(path)];
    if (!slot) {
        slot = std::make_shared<FolderState>();
        // Folders removed by other means than the store's (by hand, with their account) are
        // found once the table has doubled since the last look. The new state is held, so the
        // sweep keeps it and `slot` stays valid.
        if (table.states.size() > 2 * table.keptAfterSweep + 64) {
            const FolderStateHold made = slot;
            DropGone(table.states, table.states.begin(), table.states.end());
            table.keptAfterSweep = table.states.size();
        }
    }
    last.path = path;
    last.state = slot;
    return slot;
}

void DropGoneFolderStates(const std::string& path) {
    ThreadLastFolder().state.reset();
    const std::string folder = NormalFolderPath(path);
    FolderStateTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // The folder, then the paths below it: those that begin with the folder and a "/".
    auto self = table.states.find(folder);
    if (self != table.states.end()) DropGone(table.states, self, std::next(self));
    const std::string below = folder + "/";
    auto from = table.states.lower_bound(below), to = from;
    while (to != table.states.end() && to->first.compare(0, below.size(), below) == 0) ++to;
    DropGone(table.states, from, to);
    table.keptAfterSweep = std::min(table.keptAfterSweep, table.states.size());
}

size_t FolderStateCount() {
    FolderStateTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.states.size();
}

std::shared_ptr<FolderIndex> FolderIndexOf(const std::string& path) {
    FolderStateHold state = FolderStateOf(path);
    return std::shared_ptr<FolderIndex>(state, &state->index);
}
