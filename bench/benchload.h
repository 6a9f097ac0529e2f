#pragma once

// What the real-time benchmarks share: spinning processes beside a run, and
// the load average to print beside its figures.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/wait.h>
#include <unistd.h>
#endif

// Spinning children, ended when this goes. Made before any socket, so no
// child holds a copy of one open.
class BusyLoad
{
public:
    explicit BusyLoad(int perCore)
    {
#if defined(__unix__)
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < perCore * cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile std::uint64_t x = 0;
                for (;;)
                    x = x + 1;
            }
            if (pid > 0)
                children.push_back(pid);
        }
#else
        if (perCore > 0)
            std::fprintf(stderr, "--busy-per-core works on Unix only\n");
#endif
    }
    ~BusyLoad()
    {
#if defined(__unix__)
        for (int pid : children)
            kill(pid, SIGKILL);
        for (int pid : children)
            waitpid(pid, nullptr, 0);
#endif
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<int> children;
};

inline std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg"); // empty where there is none
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}
