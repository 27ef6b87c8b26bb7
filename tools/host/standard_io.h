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

// Standard input ("-" as the file) copied whole into an anonymous memory file, which the
// module opens by its /proc/self/fd path like any regular file, under its usual rules.
class SpooledInput {
public:
    SpooledInput() = default;
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;
    ~SpooledInput();

    // Reads stdin to its end. False with the reason; `outOfMemory` tells a shortage of
    // memory from a failed read.
    bool Spool(std::string* error, bool* outOfMemory);
    // The path the module opens.
    const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Where `output` sends the image.
enum class ImageDestination {
    kFile,      // a file, written atomically
    kStdout,    // standard output, straight through: "-", or a name of stdout (/dev/stdout)
                // when it is not a regular file, such as a pipe
    kRefused,   // standard output is a terminal
};
ImageDestination DestinationOf(const std::string& output, std::string* error);

}  // namespace tolvane_load

#endif
