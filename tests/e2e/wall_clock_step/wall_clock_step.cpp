// A wall clock that a test can step. Preloaded into a program (LD_PRELOAD),
// it adds to every reading of CLOCK_REALTIME the microseconds held in the
// file named by WALL_CLOCK_STEP_FILE, which the test rewrites while the
// program runs, as an administrator or a time daemon would set the clock.
// The monotonic clock stays as it is.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

const volatile int64_t* mapStep() {
    const char* path = getenv("WALL_CLOCK_STEP_FILE");
    if (!path) return nullptr;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* map = mmap(nullptr, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<const volatile int64_t*>(map);
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* t) {
    const int rc = static_cast<int>(syscall(SYS_clock_gettime, clock, t));
    if (rc != 0 || (clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE)) return rc;
    static const volatile int64_t* const step = mapStep();
    if (!step) return rc;
    const int64_t nanos = static_cast<int64_t>(t->tv_sec) * 1000000000 + t->tv_nsec + *step * 1000;
    t->tv_sec = static_cast<time_t>(nanos / 1000000000);
    t->tv_nsec = static_cast<long>(nanos % 1000000000);
    return rc;
}
