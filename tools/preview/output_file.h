#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_identity.h"

namespace pixtone::preview {

// The OUT that stands for standard output.
inline constexpr const char* kStandardOutput = "-";

// Why an output was not written: the step, and the system's error number (0 when the writer of
// the format gave up for reasons of its own).
struct OutputFailure {
    enum class Step {
        IsSpared,         // it is the file that must stay as it is
        IsTerminal,       // a device that is a terminal, where the image would be noise
        Open,             // a device or FIFO
        CreateTemporary,  // beside a regular or new file
        Write,
    };
    Step step;
    int error = 0;
};

// One output file of any format, written without replacing anything that is not an output
// file: "-" is standard output; a symlink is followed to its target; a device or FIFO is
// written in place. A regular file (or a new one) is written to a temporary file beside it and
// renamed to it only once complete, so a failed run leaves no partial output; a file replaced so
// keeps its mode and, where the system allows it, its owner. Writes are buffered; the first
// failure is kept and the writes after it do nothing.
class OutputFile {
public:
    // spared: a file this output must neither write nor replace (the input).
    OutputFile(std::string path, FileIdentity spared);
    // A temporary file not yet renamed is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Refuses the spared file (IsSpared), before any work is done; a failure to follow the
    // links is left to open, which meets it again.
    std::optional<OutputFailure> check();
    // Makes the place to write. A FIFO waits here for its reader; waiting is called once if that
    // takes long (see openPatiently).
    std::optional<OutputFailure> open(const std::function<void()>& waiting);
    // False once a write has failed.
    bool write(const std::uint8_t* bytes, std::size_t count);
    // The error number of the failed write, or 0.
    int writeError() const { return writeError_; }
    // Writes what is buffered and closes; a temporary file is renamed into place.
    std::optional<OutputFailure> finish();

private:
    std::optional<OutputFailure> replace(const struct stat* old);
    bool flush();
    std::optional<OutputFailure> closeFile();

    std::string path_;
    FileIdentity spared_;
    std::string target_;  // path_ with the links at its end followed
    int fd_ = -1;
    std::string temporary_;  // the temporary file while there is one
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t buffered_ = 0;
    int writeError_ = 0;
};

}  // namespace pixtone::preview
