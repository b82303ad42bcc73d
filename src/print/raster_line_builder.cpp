#include "print/raster_line_builder.h"

#include <algorithm>
#include <cstring>

#include "print/cell_patterns.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PIXTONE_LINES_AVX2 1
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

namespace pixtone {
namespace {

// Eight pixels make 40 dots, five whole bytes; the highest row comes first.
void build5x5(const std::uint8_t* shades, int cells, const std::uint8_t* bits, std::uint8_t* out) {
    for (int top = cells - 1; top >= 0; top -= 8) {
        const std::uint8_t* s = shades + top - 7;
        const std::uint64_t run =
            (std::uint64_t{bits[s[7]]} << 35) | (std::uint64_t{bits[s[6]]} << 30) |
            (std::uint64_t{bits[s[5]]} << 25) | (std::uint64_t{bits[s[4]]} << 20) |
            (std::uint64_t{bits[s[3]]} << 15) | (std::uint64_t{bits[s[2]]} << 10) |
            (std::uint64_t{bits[s[1]]} << 5) | std::uint64_t{bits[s[0]]};
        for (int b = 4; b >= 0; --b) {
            *out++ = static_cast<std::uint8_t>(run >> (8 * b));
        }
    }
}

// Four pixels make 24 dots, three whole bytes.
void build5x6(const std::uint8_t* shades, int cells, const std::uint8_t* bits, std::uint8_t* out) {
    for (int top = cells - 1; top >= 0; top -= 4) {
        const std::uint8_t* s = shades + top - 3;
        const std::uint32_t run = (std::uint32_t{bits[s[3]]} << 18) |
                                  (std::uint32_t{bits[s[2]]} << 12) |
                                  (std::uint32_t{bits[s[1]]} << 6) | std::uint32_t{bits[s[0]]};
        *out++ = static_cast<std::uint8_t>(run >> 16);
        *out++ = static_cast<std::uint8_t>(run >> 8);
        *out++ = static_cast<std::uint8_t>(run);
    }
}

#ifdef PIXTONE_LINES_AVX2

// The same lines 32 pixels at a time: the cell bits of each shade by a table lookup in the
// vector, pairs and quads of pixels joined by multiply-adds, and the bytes of each group put in
// page order by a shuffle. Each 16-byte store carries 10 or 12 good bytes; the rest is
// overwritten by the next store, and the last one goes through a scratch buffer.

// Stores the upper half of bytes at first and the lower half at second. The lower half of the
// last group of a line (last set) has only lastLength good bytes, and goes through scratch so
// that nothing is written past the line.
__attribute__((target("avx2"))) inline void storeHalves(__m256i bytes, std::uint8_t* first,
                                                        std::uint8_t* second, bool last,
                                                        std::size_t lastLength) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm256_extracti128_si256(bytes, 1));
    if (!last) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second), _mm256_castsi256_si128(bytes));
    } else {
        alignas(16) std::uint8_t scratch[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(scratch), _mm256_castsi256_si128(bytes));
        std::memcpy(second, scratch, lastLength);
    }
}

__attribute__((target("avx2"))) inline __m256i lookUp(__m256i shades, __m256i low, __m256i high) {
    // Shades are below 32: bit 4 chooses the half of the table, bits 0 to 3 the entry.
    const __m256i fromLow = _mm256_shuffle_epi8(low, shades);
    const __m256i fromHigh = _mm256_shuffle_epi8(high, shades);
    return _mm256_blendv_epi8(fromLow, fromHigh, _mm256_slli_epi16(shades, 3));
}

// 16 bytes in both halves of a vector.
__attribute__((target("avx2"))) inline __m256i bothHalves(const std::uint8_t* bytes) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// The cells of 32 pixels, each pair joined into 16 bits and each two pairs into 32.
__attribute__((target("avx2"))) inline __m256i quads(__m256i shades, __m256i low, __m256i high,
                                                     __m256i pairWeights, __m256i quadWeights) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(lookUp(shades, low, high), pairWeights),
                             quadWeights);
}

__attribute__((target("avx2"))) void build5x5Avx2(const std::uint8_t* shades,
                                                  const std::uint8_t* bits, std::uint8_t* out) {
    const __m256i low = bothHalves(bits);
    const __m256i high = bothHalves(bits + 16);
    const __m256i pairWeights = _mm256_set1_epi16(0x2001);      // row y, row y + 1 times 32
    const __m256i quadWeights = _mm256_set1_epi32(0x04000001);  // pair, next pair times 1024
    const __m256i low20 = _mm256_set1_epi64x(0xFFFFF);
    const __m256i order = _mm256_setr_epi8(12, 11, 10, 9, 8, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1,
                                           12, 11, 10, 9, 8, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1);
    // Eight rows from 8j make the five bytes at 5 (59 - j).
    for (int j = 56; j >= 0; j -= 4) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shades + 8 * j));
        const __m256i four = quads(s, low, high, pairWeights, quadWeights);
        const __m256i groups = _mm256_or_si256(_mm256_and_si256(four, low20),
                                               _mm256_slli_epi64(_mm256_srli_epi64(four, 32), 20));
        const __m256i bytes = _mm256_shuffle_epi8(groups, order);
        storeHalves(bytes, out + 5 * (56 - j), out + 5 * (58 - j), j == 0, 10);
    }
}

__attribute__((target("avx2"))) inline __m256i groups5x6(__m256i shades, __m256i low, __m256i high,
                                                         __m256i pairWeights, __m256i quadWeights,
                                                         __m256i order) {
    return _mm256_shuffle_epi8(quads(shades, low, high, pairWeights, quadWeights), order);
}

__attribute__((target("avx2"))) void build5x6Avx2(const std::uint8_t* shades,
                                                  const std::uint8_t* bits, std::uint8_t* out) {
    const __m256i low = bothHalves(bits);
    const __m256i high = bothHalves(bits + 16);
    const __m256i pairWeights = _mm256_set1_epi16(0x4001);      // row y, row y + 1 times 64
    const __m256i quadWeights = _mm256_set1_epi32(0x10000001);  // pair, next pair times 4096
    const __m256i order = _mm256_setr_epi8(14, 13, 12, 10, 9, 8, 6, 5, 4, 2, 1, 0, -1, -1, -1, -1,
                                           14, 13, 12, 10, 9, 8, 6, 5, 4, 2, 1, 0, -1, -1, -1, -1);
    // Four rows from 4j make the three bytes at 3 (99 - j). Rows 384 to 399 first, half a
    // vector; then 32 rows at a time.
    const __m256i top = groups5x6(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(shades + 384))),
        low, high, pairWeights, quadWeights, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(top));
    for (int j = 88; j >= 0; j -= 8) {
        const __m256i bytes =
            groups5x6(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(shades + 4 * j)), low,
                      high, pairWeights, quadWeights, order);
        storeHalves(bytes, out + 3 * (92 - j), out + 3 * (96 - j), j == 0, 12);
    }
}

#endif

}  // namespace

RasterLineBuilder::RasterLineBuilder(const PageFormat& format, Path path)
    : fiveByFive_(format.cells == kCells5x5), cellsAcross_(format.cellsAcross()), useAvx2_(false) {
    const CellGeometry& cells = format.cells;
#ifdef PIXTONE_LINES_AVX2
    // The vector loops are laid out for the default page's line.
    useAvx2_ = path == Path::Fastest && cellsAcross_ == cells.cellsAcross(8 * page::kLineBytes) &&
               haveAvx2();
#else
    (void)path;
#endif
    const CellLines& lines = cellLinesOf(cells);
    for (std::size_t r = 0; r < cellBits_.size(); ++r) {
        cellBits_[r] = lines[r];
    }
}

void RasterLineBuilder::buildRasterLine(const ColumnShades& shades, int cellRow,
                                        std::uint8_t* line) const {
    const std::uint8_t* bits = cellBits_[static_cast<std::size_t>(cellRow)].data();
#ifdef PIXTONE_LINES_AVX2
    if (useAvx2_) {
        if (fiveByFive_) {
            build5x5Avx2(shades.data(), bits, line);
        } else {
            build5x6Avx2(shades.data(), bits, line);
        }
        return;
    }
#endif
    if (fiveByFive_) {
        build5x5(shades.data(), cellsAcross_, bits, line);
    } else {
        build5x6(shades.data(), cellsAcross_, bits, line);
    }
}

}  // namespace pixtone
