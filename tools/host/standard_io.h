// The standard streams as a command-line tool needs them: descriptors 0 to 2 held, so that
// no file opened later takes the place of a closed one, and the report on standard output
// checked, so that a full or closed stdout is an error rather than a silent loss.
#ifndef TOLVANE_HOST_STANDARD_IO_H
#define TOLVANE_HOST_STANDARD_IO_H

#include <string>  // error texts

namespace tolvane_load {

// Opens /dev/null in place of each of descriptors 0, 1 and 2 that is closed: read-only for
// stdout and stderr and write-only for stdin, so that using the closed stream still fails
// (EBADF) while a file the tool opens (the image, say) can never become one of them.
void ReserveStandardDescriptors();

// Flushes stdout. False, with the reason, when anything written to it was lost.
bool FlushStandardOutput(std::string* error);

}  // namespace tolvane_load

#endif
