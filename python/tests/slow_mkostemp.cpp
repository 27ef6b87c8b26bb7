// SPDX-License-Identifier: MIT
// Preloaded into a Python child by the signal test: the temporary file of an image named
// slow* takes a second to create, as on a busy or remote file system, so that a signal's
// cleanup waits for it while the other savers go on.
#include <dlfcn.h>
#include <time.h>

#include <cstring>

extern "C" __attribute__((visibility("default"))) int mkostemp(char* name, int flags) {
    using Real = int (*)(char*, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mkostemp"));
    const char* slash = std::strrchr(name, '/');
    if (std::strncmp(slash != nullptr ? slash + 1 : name, ".slow", 5) == 0) {
        const timespec delay{1, 0};
        nanosleep(&delay, nullptr);
    }
    return real(name, flags);
}
