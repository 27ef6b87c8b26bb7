// All that a host includes to drive the Tolvane S-record module. It compiles on its own in
// a host that links nothing of the module: the module is reached through dlopen and dlsym.
#ifndef TOLVANE_TOLVANE_H
#define TOLVANE_TOLVANE_H

#include "tolvane/file_parser.h"  // IFileParser, CreateFileParser, SetMessageBoxHandler
#include "tolvane/host.h"         // LoadRequest, BufferDescriptor, IBufferTarget, IProgressSink

#endif
