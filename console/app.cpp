#include "console/app.h"

#include <csignal>
#include <cstdio>

int RunQuillmere(int, char**) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::fprintf(stderr, "Quillmere started\n");
    int sig = 0;
    sigwait(&set, &sig);
    std::fprintf(stderr, "Quillmere stopped\n");
    return 0;
}
