// SPDX-License-Identifier: MIT
// The interpreter lock around the module's work: released for as long as a load or a copy
// runs, taken back for a moment to poll, and never asked for once the interpreter has begun
// to finalise on another thread.
//
// A daemon thread may still be loading when the main thread ends the interpreter. From then
// on Python ends any other thread that asks for the lock, with pthread_exit inside the
// request; that unwind aborts the process where a destructor or a handler cannot let it
// pass, and the state of the thread may already be freed. So a load on such a thread stops
// at its next progress report instead of polling, and the thread, which has no interpreter
// to go back to, waits for the process to end.
#ifndef TOLVANE_PYTHON_INTERPRETER_LOCK_H
#define TOLVANE_PYTHON_INTERPRETER_LOCK_H

#include <Python.h>

namespace tolvane_python {

// Releases the interpreter lock for the life of the object; made with the lock held, on the
// thread that goes on to use it. The innermost one of a thread is Current() meanwhile.
class UnlockedInterpreter {
public:
    UnlockedInterpreter();
    // Takes the lock back; a thread whose interpreter finalises on another thread waits
    // here, and never returns, instead.
    ~UnlockedInterpreter();
    UnlockedInterpreter(const UnlockedInterpreter&) = delete;
    UnlockedInterpreter& operator=(const UnlockedInterpreter&) = delete;

    // The innermost released lock of the calling thread; null when it holds the lock.
    static UnlockedInterpreter* Current();

    // Whether the interpreter finalises on another thread: the lock is out of reach.
    bool Gone() const;
    // Takes the lock back for a moment, as the thread's own state: false, without it, when
    // Gone(). Unlock() releases it again.
    bool Relock();
    void Unlock();

private:
    // Made while the interpreter finalises: on the thread that finalises it, the only one
    // that may then hold the lock.
    bool finalizer_;
    PyThreadState* state_;
    UnlockedInterpreter* outer_;
};

}  // namespace tolvane_python

#endif
