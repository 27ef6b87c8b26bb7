// SPDX-License-Identifier: MIT
// The tool's own output: standard streams kept safe, and its lines on stdout and stderr,
// made printable. Texts of the module come in the codeset of the process's locale.
#ifndef TOLVANE_HOST_OUTPUT_H
#define TOLVANE_HOST_OUTPUT_H

#include <string>  // texts

namespace tolvane::host {

// Whether the current LC_CTYPE codeset is plain ASCII (the C and POSIX locales): the module
// then delivers its texts as UTF-8, and no byte above 0x7F is a character a terminal should
// see.
bool PlainAsciiCodeset();

// The tool's own output on stdout (summaries, maps, versions), its lines made printable
// (PrintableLines): the file names and module texts in it come from outside.
void PrintOut(const std::string& text);
// The same on stderr, when stdout carries the image.
void PrintReport(const std::string& text, bool onStderr);
// "out of memory while DOING" on stderr, with no allocation of its own.
void PrintOutOfMemory(const char* doing);
// A message of the tool itself on stderr, "tolvane-load: " before it, one line; control
// characters of the paths in it are shown as \xHH (PrintableText).
void PrintError(const std::string& message);

}  // namespace tolvane::host

#endif
