// GIF files made to be slow or large for --fit: many cheap frames whose disposals cover large
// rectangles, a screen grown one pixel at a time, a full screen kept for disposal 3. Made here
// with gifwriter, as the worst cases of cost per byte that we know how to write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixtone_bench {

struct HostileFile {
    std::string name;
    std::vector<std::uint8_t> gif;
};

// The files whose --fit run time per KiB is reported.
std::vector<HostileFile> makeSlowFiles();

// A 48045 by 65535 screen with one full-screen image of disposal 3 and a pixel after it: the
// most cells, all drawn, and all of them kept to be put back.
HostileFile makeLargestKeptFile();

// The most an exact picture keeps: a screen of 0 by 0 grown to 1024 by 1024 in a room of about
// twice that, and an interlaced image over all of it whose data stops in its last pass, its
// decoded rows kept for the rows it never reached and every row kept for disposal 3.
HostileFile makeLargestLoadedFile();

}  // namespace pixtone_bench
