// SPDX-License-Identifier: MIT
#include "interpreter_lock.h"

#include <cxxabi.h>
#include <unistd.h>

namespace tolvane_python {

namespace {

thread_local UnlockedInterpreter* t_current = nullptr;

bool Finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// The thread has no interpreter to return to; the process is about to end and takes it
// along. Nothing here touches memory that the end of the process frees.
[[noreturn]] void WaitForTheEnd() {
    for (;;) pause();
}

}  // namespace

UnlockedInterpreter::UnlockedInterpreter()
    : finalizer_(Finalizing()), state_(PyEval_SaveThread()), outer_(t_current) {
    t_current = this;
}

UnlockedInterpreter::~UnlockedInterpreter() {
    t_current = outer_;
    if (Gone()) WaitForTheEnd();
    // Finalisation may begin while the thread waits for the lock: Python then ends the
    // thread inside, by an unwind that cannot leave a destructor. The thread waits in the
    // handler instead, where the unwind is never finished.
    try {
        PyEval_RestoreThread(state_);
    } catch (const abi::__forced_unwind&) {
        WaitForTheEnd();
    }
}

UnlockedInterpreter* UnlockedInterpreter::Current() { return t_current; }

bool UnlockedInterpreter::Gone() const { return !finalizer_ && Finalizing(); }

bool UnlockedInterpreter::Relock() {
    if (Gone()) return false;
    // Should finalisation begin while the thread waits here, Python ends the thread: its
    // unwind leaves through the load, to this object's destructor, where the thread waits.
    PyEval_RestoreThread(state_);
    return true;
}

void UnlockedInterpreter::Unlock() { state_ = PyEval_SaveThread(); }

}  // namespace tolvane_python
