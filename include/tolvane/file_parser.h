// SPDX-License-Identifier: MIT
// The module's face: the plug-in object's ten operations and the two exported functions.
#ifndef TOLVANE_FILE_PARSER_H
#define TOLVANE_FILE_PARSER_H

#include <cstdint>  // fixed-width results

#include "tolvane/host.h"

namespace tolvane {

// The host calls these by slot position: the order is a binary contract. Text outputs go
// into caller buffers without a capacity; each must hold its whole text and terminator.
// Threads and callbacks: see tolvane.h.
class IFileParser {
public:
    // Destroys the object and its parser (delete through this pointer; the module frees its
    // own memory). Never from inside one of its callbacks.
    virtual ~IFileParser() {}
    // "1.0.0.0" (8 bytes); 1 always, also for a null pointer, which is skipped.
    virtual int32_t GetVersion(char* text) = 0;
    // "Tolvane" (8 bytes); 1 always.
    virtual int32_t GetAuthor(char* text) = 0;
    // "Open File" (10 bytes); 1 always.
    virtual int32_t GetDescription(char* text) = 0;
    // Selects the message language for every object of the process; 1 always, nothing is
    // reported. Until it is first called the texts are the built-in catalogue's: Simplified
    // Chinese, three of them in English. "Chinese" (exactly so) selects that catalogue again.
    // Any other name N reads the translation file Language/N/TolvaneN.xml in the folder above
    // the module's own (for /usr/lib/tolvane/Plugins/Tolvane.so:
    // /usr/lib/tolvane/Language/English/TolvaneEnglish.xml); ids the file lacks keep the
    // catalogue's texts. A missing or unusable file, a name holding '/' or equal to "." or
    // "..", and a null name change nothing: the texts in force stay. English is shipped. Call
    // it before loads start, never while one runs on any object.
    virtual int32_t Initialize(const char* language) = 0;
    // The file-dialog filter (70 bytes) and format name (18 bytes); a null pointer is skipped.
    // 1, or 0 after Close (nothing written).
    virtual int32_t GetFilter(char* filter, char* formatName) = 0;
    // Loads the S-record file at `path` into buffer request->bufferNumber of `target`
    // (types in host.h): 1 when the whole file loaded, 0 when not, and 0 after Close. Data
    // written before a failure stays in the buffer. `sink` may be null. In order, the sink
    // hears the status "Buffer No : <bufferNumber>", the pre-fill (when asked for), progress
    // 0, "Parsing file...", a progress step per record with the messages of refused records,
    // then "File parsed successfully" or, after the error, "File parsing failed" (the
    // English texts).
    // Refused without an error message, result 0:
    //   - a null request: the sink hears nothing;
    //   - a null path or target: the sink hears only the buffer-number text;
    //   - a file that cannot be opened or read: missing, unreadable, not a regular file
    //     (directory, FIFO, device, socket), held under an exclusive flock by another process,
    //     or shorter than its size when read. The module takes a shared lock while it reads,
    //     so any number of readers may load one file at once. The host finds out why itself,
    //     if it wants to say so.
    // A pre-fill that cannot start is skipped without a message and the load goes on: a
    // pattern length outside 1 to 4, ListBuffers giving 0, no listed buffer of that number.
    // Reported as errors, result 0:
    //   - partialLoad set: that message alone; nothing is read or written;
    //   - a file of 4 GiB or more, or no memory for it (the whole file is read at once);
    //   - refused records (a type other than S0-S3, S5, S7-S9, a checksum mismatch): the
    //     message and the record's line each; the records after them still load;
    //   - a malformed record (a byte count that runs past the end of the file, or leaves no
    //     room for address and checksum; text with a stray 'S' before the records) and a
    //     write that the host refuses: the scan stops there;
    //   - a count record (S5) that disagrees with the data records read, and a file with no
    //     valid record (an empty file too).
    // A field holding a character that is no hexadecimal digit stops the scan at its record
    // with no message for that record (when the character is in the data, the data bytes
    // before it are written); the load then ends as above, with "No valid record found" when
    // no record before it was valid.
    // A pre-fill that fails once it has started (a refused chunk, a negative length, a region
    // past offset 2^64 - 1) reports its failure, and the load goes on.
    virtual int32_t LoadFile(const char* path, IBufferTarget* target, const LoadRequest* request,
                             IProgressSink* sink) = 0;
    // Stores the 64-bit sum of the data bytes that the last LoadFile read: those of every
    // record of a known type, S0's header text, records with a wrong checksum and bytes
    // outside the window included, up to where the scan stopped; 0 after a load refused
    // before the scan. `second` is never read.
    // 1, or 0 for a null sum and after Close (nothing written).
    virtual int32_t GetDataSum(uint64_t* sum, int32_t second) = 0;
    // Releases the parser: GetFilter, LoadFile and GetDataSum return 0 afterwards and touch
    // nothing; the other operations work as before. 1 always, also when repeated. Not from
    // inside a callback of this object.
    virtual int32_t Close() = 0;
    // 0 always; the arguments are never read.
    virtual int32_t Reserved(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
};

}  // namespace tolvane

extern "C" {

// A new, independent plug-in object with a parser of its own, or null when it cannot be
// allocated. The host destroys it with delete through the IFileParser pointer.
tolvane::IFileParser* CreateFileParser();

// Routes the module's modal message boxes to the host: what the sink cannot be told, an
// exception inside a load ("Open File Exception", or a numeric conversion's own text) and a
// message without a text ("Read String Table Error!"). handler(context, text) is called
// synchronously on the loading thread and the load waits for it to return; the rules for
// callbacks apply, and an exception it throws is dropped. A null handler restores the
// default, which writes the text to stderr as one line. One handler for the whole process:
// set it before loads start.
void SetMessageBoxHandler(void (*handler)(void* context, const char* text), void* context);

// The types of the two exported functions, for hosts that look them up with dlsym.
typedef tolvane::IFileParser* (*CreateFileParserFunction)();
typedef void (*SetMessageBoxHandlerFunction)(void (*)(void*, const char*), void*);
}

#endif
