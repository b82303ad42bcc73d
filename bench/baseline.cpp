// The least a printing run can do: read the GIF file through and write a page's worth of bytes
// to printer 0 (PIXTONE_PRINTER) in the pieces the print job hands over. Whole runs are timed
// against this process.
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "print/page_layout.h"

namespace {

bool writeAll(int fd, const unsigned char* bytes, size_t count) {
    return ::write(fd, bytes, count) == static_cast<ssize_t>(count);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    static unsigned char buffer[64 * 1024];
    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return 1;
    }
    unsigned sum = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        sum += buffer[got - 1];
    }
    ::close(in);

    const char* path = std::getenv("PIXTONE_PRINTER");
    const int out = ::open(path != nullptr ? path : "/dev/null",
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        return 1;
    }
    namespace page = pixtone::page;
    std::memset(buffer, static_cast<int>(sum & 0xFF), page::columnOffset(1));
    bool ok = writeAll(out, buffer, page::columnOffset(1));
    for (int column = 1; column < page::kColumns; ++column) {
        ok = ok && writeAll(out, buffer, page::kColumnBytes);
    }
    ok = ok && writeAll(out, buffer, page::kEnd.size());
    ::close(out);
    return ok ? 0 : 1;
}
