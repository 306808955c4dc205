#pragma once
// The process out of file descriptors while it lives: the limit lowered to
// what is open now and every free number below it taken, so the next
// accept fails. Also the process's CPU time, to see whether a loop spins.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

class DescriptorExhaustion {
public:
    DescriptorExhaustion() {
        getrlimit(RLIMIT_NOFILE, &old);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) highest = fd;
        }
        rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(highest + 1);
        limited = setrlimit(RLIMIT_NOFILE, &tight) == 0;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    }
    ~DescriptorExhaustion() {
        for (int fd : fillers) close(fd);
        setrlimit(RLIMIT_NOFILE, &old);
    }
    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

    bool ok() const { return limited; }

private:
    rlimit old{};
    bool limited = false;
    std::vector<int> fillers;
};

inline long long processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}
