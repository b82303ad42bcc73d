#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/file_identity.h"

namespace pixtone {

// The GIF file, read strictly front to back a byte at a time through a large buffer.
// End of file, and any read error, yields -1 on this and every later read.
class GifStream {
public:
    GifStream() = default;
    ~GifStream();
    GifStream(const GifStream&) = delete;
    GifStream& operator=(const GifStream&) = delete;

    // Opens a file for reading raw bytes; false when it cannot be opened (a directory cannot).
    bool openFile(const char* name);
    // Reads the process's standard input, left open at the end; false when it is a terminal,
    // where a GIF cannot come from.
    bool openStandardInput();
    static bool standardInputIsTerminal();
    // Called before every read of the file; mayWait for a read that may wait, one from a pipe,
    // a FIFO, a terminal or a socket, not from a regular file or a disk.
    using BeforeRead = void (*)(void* context, bool mayWait);
    void setBeforeRead(BeforeRead hook, void* context) {
        beforeRead_ = hook;
        beforeReadContext_ = context;
    }
    // Reads from bytes the caller keeps alive (tests and the fuzzer).
    void openMemory(const std::uint8_t* data, std::size_t size);
    // The open file, which printer 0 must not be; not known for bytes in memory.
    const FileIdentity& identity() const { return identity_; }

    int readByte() {
        if (next_ < end_) {
            return *next_++;
        }
        return refill();
    }
    // Passes over up to count bytes; false when the file ended first.
    bool skip(std::size_t count);

    // The bytes already in memory from the read position on, for a reader that looks at several
    // at once; advanceTo(p) with p in [position(), position() + buffered()] takes them.
    const std::uint8_t* position() const { return next_; }
    std::size_t buffered() const { return static_cast<std::size_t>(end_ - next_); }
    void advanceTo(const std::uint8_t* p) { next_ = p; }

private:
    int refill();
    bool take(int fd, bool owned);

    int fd_ = -1;
    FileIdentity identity_;
    bool ownsFd_ = false;
    bool ended_ = false;
    bool mayWait_ = false;
    BeforeRead beforeRead_ = nullptr;
    void* beforeReadContext_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::array<std::uint8_t, 64 * 1024> buffer_;
};

}  // namespace pixtone
