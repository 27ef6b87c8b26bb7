// SPDX-License-Identifier: MIT
// The memory file that a fuzz target writes every input to, reused from input to input and
// reached by its /proc path, so the module reads it like any regular file.
#ifndef TOLVANE_FUZZ_MEMORY_FILE_H
#define TOLVANE_FUZZ_MEMORY_FILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvane {
namespace fuzzing {

struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile() {
        fd = memfd_create("tolvane-fuzz-input", MFD_CLOEXEC);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void Fill(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t put = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (put <= 0) std::abort();
            done += static_cast<size_t>(put);
        }
    }
};

}  // namespace fuzzing
}  // namespace tolvane

#endif
