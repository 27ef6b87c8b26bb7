// SPDX-License-Identifier: MIT
// Cleanup that must run whole on a thread the host may cancel (pthread_cancel): closing a
// descriptor in a destructor, which no unwind may leave (close is a cancellation point, and
// a cancellation acted on there ends the process), and removing a temporary file.
#ifndef TOLVANE_HOST_CANCELLATION_H
#define TOLVANE_HOST_CANCELLATION_H

#include <pthread.h>  // the cancel state
#include <unistd.h>   // close

#include <utility>  // a descriptor released

namespace tolvane::host {

// For the life of the object the thread acts on no cancellation; one requested meanwhile is
// acted on at the next cancellation point after it.
class CancellationDeferred {
public:
    CancellationDeferred() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state_); }
    ~CancellationDeferred() { pthread_setcancelstate(state_, nullptr); }
    CancellationDeferred(const CancellationDeferred&) = delete;
    CancellationDeferred& operator=(const CancellationDeferred&) = delete;

private:
    int state_ = 0;
};

// A descriptor closed when it goes out of scope unless released: also when the host cancels
// the thread while it waits (the unwind runs the close, which nothing cuts short).
class HeldDescriptor {
public:
    explicit HeldDescriptor(int fd) : fd_(fd) {}
    ~HeldDescriptor() {
        if (fd_ < 0) return;
        CancellationDeferred deferred;
        close(fd_);
    }
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace tolvane::host

#endif
