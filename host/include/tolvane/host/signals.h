// SPDX-License-Identifier: MIT
// A signal that ends the process while images are being written: their temporary files are
// removed (or renamed into place just before) by the signal cleanup, and the host may say so.
#ifndef TOLVANE_HOST_SIGNALS_H
#define TOLVANE_HOST_SIGNALS_H

namespace tolvane::host {

// Whether a signal is ending the process: its cleanup has begun, and a save that fails now
// failed because of it (the process dies by the signal in a moment). No temporary file is
// made or named after it.
bool EndingBySignal();

// `notice(signal, saves)` is called by the signal cleanup before the process dies by
// `signal`, when `saves` images were being written (their temporary files now removed, or
// renamed into place just before); null: nothing is called. It runs in the signal handler:
// async-signal-safe calls only.
void SetSignalNotice(void (*notice)(int signal, unsigned saves));

}  // namespace tolvane::host

#endif
