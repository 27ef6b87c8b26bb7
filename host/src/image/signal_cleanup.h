// SPDX-License-Identifier: MIT
// The signal cleanup: the temporary files of images being written, which a signal whose
// default action ends the process removes before the process dies by that signal. Each file
// has a slot (64 at a time, for savers on several threads; more files are written, but not
// covered), claimed before the file is made, given its name, published once the file exists
// under it, and released once the file is renamed or removed. A child made by fork never
// removes its parent's files. Signals that the process ignores or handles itself are left
// as they are.
#ifndef TOLVANE_HOST_SIGNAL_CLEANUP_H
#define TOLVANE_HOST_SIGNAL_CLEANUP_H

#include <string>  // paths

#include "tolvane/host/signals.h"  // EndingBySignal, SetSignalNotice

namespace tolvane::host {

// Installs the handlers, once per process (later calls do nothing). Called with every
// signal blocked on the calling thread; allocates nothing.
void InstallSignalCleanup();

// Claims a free slot for a file about to be made by this process; -1 when every slot is
// taken. A handler that meets a claimed slot waits (about two seconds at most) for it to be
// published or released.
int ClaimSlot();
// Gives a claimed, unpublished slot the name of its file (at most PATH_MAX bytes).
void NameSlot(int slot, const std::string& path);
// The file exists under the slot's name: a handler removes it from now on.
void PublishSlot(int slot);
// Frees a slot, claimed or published (nothing for -1); one that a handler took stays taken.
void ReleaseSlot(int slot);

}  // namespace tolvane::host

#endif
