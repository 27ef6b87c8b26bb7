// SPDX-License-Identifier: MIT
// tolvane-bench-run: runs one command and prints what it cost, for the whole-file comparison.
//
//   tolvane-bench-run [--out FILE] COMMAND [ARGUMENTS...]
//
// Prints one line "MS USER SYS RSS EXIT": wall-clock milliseconds from the spawn to the end
// of the wait, user and system CPU seconds, peak resident memory in KiB, and the exit
// status (128 + the signal for a command killed by one). The command's stdout and stderr go
// to /dev/null, and with --out the line goes to FILE instead of stdout. The command is
// started with posix_spawnp and reaped with wait4, so the figures hold the command's own
// cost and about 0.1 ms of spawning, not that of a shell or /usr/bin/time around it: small
// files take a few milliseconds, and the comparison is between ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
    int first = 1;
    const char* out = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--out") == 0) {
        out = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--out FILE] COMMAND [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[first], &actions, nullptr, argv + first, environ);
    if (spawned != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[first], std::strerror(spawned));
        return 2;
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);

    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* const to = out != nullptr ? std::fopen(out, "w") : stdout;
    if (to == nullptr) {
        std::perror(out);
        return 2;
    }
    std::fprintf(to, "%.4f %.4f %.4f %ld %d\n",
                 std::chrono::duration<double, std::milli>(stop - start).count(),
                 static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6,
                 static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6,
                 usage.ru_maxrss, exitStatus);
    if (to != stdout) std::fclose(to);
    return 0;
}
