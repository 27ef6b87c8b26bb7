// The module's face: the plug-in object's ten operations and the two exported functions.
#ifndef TOLVANE_FILE_PARSER_H
#define TOLVANE_FILE_PARSER_H

#include <cstdint>  // fixed-width results

#include "tolvane/host.h"

namespace tolvane {

// The host calls these by slot position: the order is a binary contract. Text outputs go
// into caller buffers without a capacity; each must hold its whole text and terminator.
class IFileParser {
public:
    virtual ~IFileParser() {}
    // "1.0.0.0" (8 bytes); 1 always, also for a null pointer.
    virtual int32_t GetVersion(char* text) = 0;
    // "Tolvane" (8 bytes); 1 always.
    virtual int32_t GetAuthor(char* text) = 0;
    // "Open File" (10 bytes); 1 always.
    virtual int32_t GetDescription(char* text) = 0;
    // Selects the message language for the whole process; 1 always.
    virtual int32_t Initialize(const char* language) = 0;
    // The file-dialog filter (70 bytes) and format name (18 bytes); 0 after Close.
    virtual int32_t GetFilter(char* filter, char* formatName) = 0;
    // Loads an S-record file into the host buffer; 1 loaded, 0 not (and 0 after Close).
    virtual int32_t LoadFile(const char* path, IBufferTarget* target, const LoadRequest* request,
                             IProgressSink* sink) = 0;
    // Stores the 64-bit sum of the data bytes of the last load; `second` is never read.
    virtual int32_t GetDataSum(uint64_t* sum, int32_t second) = 0;
    // Releases the parser; the forwarding operations return 0 afterwards. 1 always.
    virtual int32_t Close() = 0;
    // 0 always; the arguments are never read.
    virtual int32_t Reserved(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
};

}  // namespace tolvane

extern "C" {

// A new, independent plug-in object, or null when it cannot be allocated. The host destroys
// it with delete through the IFileParser pointer.
tolvane::IFileParser* CreateFileParser();

// Routes the module's modal message boxes to the host: handler(context, text) is called
// synchronously and the module waits for it to return. A null handler restores the default,
// which writes the text to stderr as one line. One handler for the whole process.
void SetMessageBoxHandler(void (*handler)(void* context, const char* text), void* context);

// The types of the two exported functions, for hosts that look them up with dlsym.
typedef tolvane::IFileParser* (*CreateFileParserFunction)();
typedef void (*SetMessageBoxHandlerFunction)(void (*)(void*, const char*), void*);
}

#endif
