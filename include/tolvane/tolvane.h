// SPDX-License-Identifier: MIT
// All that a host includes to drive the Tolvane S-record module. It compiles on its own in
// a host that links nothing of the module: the module is reached through dlopen and dlsym.
// examples/host/host.cpp is a complete host that follows every rule below.
//
// Using the module
//   1. setlocale(LC_ALL, "") as the host sees fit: the module's texts come in the codeset of
//      the process's LC_CTYPE locale (UTF-8 under the C locale). The module never sets it.
//   2. dlopen("<plugin folder>/Tolvane.so", RTLD_NOW); the folder is Tolvane_PLUGIN_DIR of
//      find_package(Tolvane), or `pkg-config --variable=plugindir tolvane`. dlsym
//      "CreateFileParser" and, to show its message boxes yourself, "SetMessageBoxHandler".
//   3. CreateFileParser(), then Initialize(language) once, before any load.
//   4. LoadFile() any number of times; GetDataSum() after each.
//   5. Close() (optional), delete the object; dlclose() once no object of the module is left.
//
// Threads
//   - The module starts no threads. It calls the host's callbacks synchronously, on the thread
//     that called LoadFile, and never after LoadFile has returned.
//   - The host calls one object's operations one at a time.
//   - Separate objects may load on separate threads at the same time, also the same file:
//     nothing a load uses is shared but the texts, which it only reads. No load takes a lock.
//   - Initialize selects the texts of every object in the process, so it must not overlap a
//     load on any object. One that does cannot crash the module, but the running load may
//     show texts of either language: it remains a host error.
//   - No callback (WriteData, ListBuffers, OnProgress, OnMessage, the message-box handler)
//     may Close or destroy the object that is loading, or start another LoadFile on it.
//   - A callback should not throw. One that does ends the load: the module catches it, shows
//     "Open File Exception" in a message box, and LoadFile returns 0.
//
// Warnings: the callback interfaces have no virtual destructor (it would take two of their
// slots), so a host class derived from them draws -Wnon-virtual-dtor's warning about itself.
// Declare the host's class `final`; the SDK itself gives no warning under -Wall -Wextra
// -Wpedantic -Wnon-virtual-dtor with g++ or clang++.
#ifndef TOLVANE_TOLVANE_H
#define TOLVANE_TOLVANE_H

#include "tolvane/file_parser.h"  // IFileParser, CreateFileParser, SetMessageBoxHandler
#include "tolvane/host.h"         // LoadRequest, BufferDescriptor, IBufferTarget, IProgressSink

#endif
