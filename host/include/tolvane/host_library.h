// SPDX-License-Identifier: MIT
// The Tolvane host library: what tolvane-load does, for any C++ host. RunJob loads S-record
// files through the module into one sparse buffer and returns what happened as data (each
// file's verdict, data sum, ranges and errors with their lines; the overlaps; the image);
// the printers show that result as tolvane-load does. Link Tolvane::host (CMake) or
// tolvane-host (pkg-config); the module itself is reached by dlopen, as every host reaches it.
#ifndef TOLVANE_HOST_LIBRARY_H
#define TOLVANE_HOST_LIBRARY_H

#include "tolvane/host/job.h"       // RunJob, its options, sink and result
#include "tolvane/host/language.h"  // the message languages a module has
#include "tolvane/host/module.h"    // finding and opening the module
#include "tolvane/host/output.h"    // the tool's lines on stdout and stderr, made printable
#include "tolvane/host/progress.h"  // a throttle for sinks called once per record
#include "tolvane/host/reports.h"   // the console, summary, map, facts and JSON printers
#include "tolvane/host/request.h"   // the window, buffer and fill as the user writes them
#include "tolvane/host/results.h"   // what a job found: files, errors, facts, overlaps
#include "tolvane/host/signals.h"   // a signal that ends the process while images are saved

#endif
