// pixtone-preview PAGE.pcl OUT.png: shows the page pixtone would print, as a 300 dpi PNG.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "preview/pcl_page.h"
#include "preview/png_output.h"

namespace {

constexpr const char* kProgram = "pixtone-preview";
// A pixtone page is under 1 MB; this only stops a wrong file (a device, say) from filling memory.
constexpr std::size_t kMaxInputBytes = 64u << 20;

constexpr const char* kUsage =
    "usage: pixtone-preview PAGE.pcl OUT.png\n"
    "Renders one PCL page as pixtone writes it into a 1-bit PNG of a US Letter page at 300 dpi.\n"
    "With - as OUT.png, the PNG goes to standard output.\n";

// Reads the whole file; on failure returns false with the reason in why.
bool readFile(const char* path, std::vector<std::uint8_t>& bytes, std::string& why) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    std::uint8_t chunk[64 * 1024];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (bytes.size() + got > kMaxInputBytes) {
            std::fclose(file);
            why = "larger than 64 MiB, not a pixtone page";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        why = std::strerror(error);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* inputPath = argv[1];
    const char* outputPath = argv[2];
    // Refused before any work: a PNG on the screen is only noise.
    if (std::string_view(outputPath) == pixtone::preview::kStandardOutput &&
        isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: %s: standard output is a terminal\n", kProgram, outputPath);
        return 1;
    }

    std::vector<std::uint8_t> pcl;
    std::string why;
    if (!readFile(inputPath, pcl, why)) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, inputPath, why.c_str());
        return 1;
    }

    pixtone::preview::PageBitmap page;
    if (const auto error = pixtone::preview::renderPage(pcl, page)) {
        std::fprintf(stderr, "%s: %s: byte %zu: %s\n", kProgram, inputPath, error->offset,
                     error->message.c_str());
        return 1;
    }

    why = pixtone::preview::writePng(outputPath, page);
    if (!why.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, outputPath, why.c_str());
        return 1;
    }
    return 0;
}
