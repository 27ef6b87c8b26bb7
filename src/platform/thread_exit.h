// SPDX-License-Identifier: MIT
// The unwind of a thread that ends inside the module: cancelled by the host (pthread_cancel)
// at a cancellation point, such as the file's read or a host callback that makes one, or
// ended by the host with pthread_exit. The thread's stack unwinds with an exception of this
// type, which must never be swallowed: where the module catches everything, it lets this
// one pass first, or the process aborts.
#ifndef TOLVANE_PLATFORM_THREAD_EXIT_H
#define TOLVANE_PLATFORM_THREAD_EXIT_H

#include <cxxabi.h>

namespace tolvane {
namespace platform {

using ThreadExit = abi::__forced_unwind;

}  // namespace platform
}  // namespace tolvane

#endif
