/*
 * Transposes rows of pixels into column blocks in strips, the widest method first. moveRows lets
 * the AVX2 code take columns in 32s where it may, the SSE2 code take 16s from what is left, and
 * the plain loop finish the rest. The vector functions return how many columns they moved, which
 * is where the next one starts. With 16 rows and a width of 61, AVX2 moves columns 0 to 31, SSE2
 * 32 to 47 and the plain loop 48 to 60.
 */
#include "image/row_tiles.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#define PIXTONE_TILES_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PIXTONE_TILES_AVX2 1
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

namespace pixtone {
namespace {

// Unlike the vector functions, this takes columns by absolute index, and does nothing when from
// has already reached width.
void moveColumnsPlainly(const std::uint8_t* rows, std::size_t rowStride, int groups, int from,
                        int width, std::uint8_t* const* columns, int firstRow) {
    for (int x = from; x < width; ++x) {
        for (int g = 0; g < groups; ++g) {
            // Eight bytes a whole stride apart are gathered here, so that the column block gets
            // one eight-byte copy.
            std::array<std::uint8_t, 8> tile;
            const std::uint8_t* group = rows + static_cast<std::size_t>(8 * g) * rowStride;
            for (std::size_t r = 0; r < tile.size(); ++r) {
                tile[r] = group[r * rowStride + static_cast<std::size_t>(x)];
            }
            std::memcpy(columns[x] + firstRow + 8 * g, tile.data(), tile.size());
        }
    }
}

#ifdef PIXTONE_TILES_SSE2

void storeEight(std::uint8_t* to, __m128i low) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low);
}

void storeHighEight(std::uint8_t* to, __m128i pair) {
    storeEight(to, _mm_unpackhi_epi64(pair, pair));
}

// Sixteen columns at a time: three rounds of interleaving turn eight rows of 16 bytes into
// sixteen columns of 8 bytes, two to a register.
int moveColumnsSse2(const std::uint8_t* rows, std::size_t rowStride, int groups, int width,
                    std::uint8_t* const* columns, int firstRow) {
    int x = 0;
    // Only full sets of 16 are taken, as each load reads 16 bytes of a row: a width of 40 gives x
    // = 0 and 16, and 32 is returned.
    for (; x + 16 <= width; x += 16) {
        for (int g = 0; g < groups; ++g) {
            const std::uint8_t* group = rows + static_cast<std::size_t>(8 * g) * rowStride;
            const int at = firstRow + 8 * g;
            const auto load = [&](std::size_t r) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                    group + r * rowStride + static_cast<std::size_t>(x)));
            };
            const __m128i a0 = load(0);
            const __m128i a1 = load(1);
            const __m128i a2 = load(2);
            const __m128i a3 = load(3);
            const __m128i a4 = load(4);
            const __m128i a5 = load(5);
            const __m128i a6 = load(6);
            const __m128i a7 = load(7);
            // Bytes of neighbouring rows side by side: t0 holds rows 0 and 1 of column 0, then of
            // column 1, up to column 7; t1 holds columns 8 to 15.
            const __m128i t0 = _mm_unpacklo_epi8(a0, a1);
            const __m128i t1 = _mm_unpackhi_epi8(a0, a1);
            const __m128i t2 = _mm_unpacklo_epi8(a2, a3);
            const __m128i t3 = _mm_unpackhi_epi8(a2, a3);
            const __m128i t4 = _mm_unpacklo_epi8(a4, a5);
            const __m128i t5 = _mm_unpackhi_epi8(a4, a5);
            const __m128i t6 = _mm_unpacklo_epi8(a6, a7);
            const __m128i t7 = _mm_unpackhi_epi8(a6, a7);
            // Now four rows to a column: u0 has rows 0 to 3 of columns 0 to 3, u1 of columns 4 to
            // 7, up to u3 with 12 to 15; u4 to u7 hold rows 4 to 7 likewise.
            const __m128i u0 = _mm_unpacklo_epi16(t0, t2);
            const __m128i u1 = _mm_unpackhi_epi16(t0, t2);
            const __m128i u2 = _mm_unpacklo_epi16(t1, t3);
            const __m128i u3 = _mm_unpackhi_epi16(t1, t3);
            const __m128i u4 = _mm_unpacklo_epi16(t4, t6);
            const __m128i u5 = _mm_unpackhi_epi16(t4, t6);
            const __m128i u6 = _mm_unpacklo_epi16(t5, t7);
            const __m128i u7 = _mm_unpackhi_epi16(t5, t7);
            std::uint8_t* const* to = columns + x;
            // Columns 2i and 2i + 1, eight rows each.
            const auto store = [&](std::size_t i, __m128i pair) {
                storeEight(to[2 * i] + at, pair);
                storeHighEight(to[2 * i + 1] + at, pair);
            };
            // u0 and u4 bring the two halves of a column together: column 0 lands in the low eight
            // bytes, column 1 in the high eight.
            store(0, _mm_unpacklo_epi32(u0, u4));
            store(1, _mm_unpackhi_epi32(u0, u4));
            store(2, _mm_unpacklo_epi32(u1, u5));
            store(3, _mm_unpackhi_epi32(u1, u5));
            store(4, _mm_unpacklo_epi32(u2, u6));
            store(5, _mm_unpackhi_epi32(u2, u6));
            store(6, _mm_unpacklo_epi32(u3, u7));
            store(7, _mm_unpackhi_epi32(u3, u7));
        }
    }
    return x;
}

#endif

#ifdef PIXTONE_TILES_AVX2

// Sixteen rows of 32 columns at a time, each half of a register holding 16 columns of its own:
// four rounds of interleaving (bytes, pairs, fours, eights) turn the rows into columns of 16
// bytes, one store each, half the stores of eight rows at a time.
__attribute__((target("avx2"))) int moveColumnsAvx2(const std::uint8_t* rows, std::size_t rowStride,
                                                    int rowCount, int width,
                                                    std::uint8_t* const* columns, int firstRow) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        // rowCount must be a multiple of 16, which moveRows checks: with 24, the second band would
        // read and write rows 24 to 31 as well.
        for (int band = 0; band < rowCount; band += 16) {
            const std::uint8_t* from =
                rows + static_cast<std::size_t>(band) * rowStride + static_cast<std::size_t>(x);
            __m256i a[16];
#pragma GCC unroll 16
            for (std::size_t r = 0; r < 16; ++r) {
                a[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + r * rowStride));
            }
            // Round by round, each pair of registers a step further apart.
            __m256i b[16];
#pragma GCC unroll 8
            for (std::size_t i = 0; i < 8; ++i) {
                b[2 * i] = _mm256_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
                b[2 * i + 1] = _mm256_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
            }
#pragma GCC unroll 4
            for (std::size_t i = 0; i < 4; ++i) {
                a[4 * i] = _mm256_unpacklo_epi16(b[4 * i], b[4 * i + 2]);
                a[4 * i + 1] = _mm256_unpackhi_epi16(b[4 * i], b[4 * i + 2]);
                a[4 * i + 2] = _mm256_unpacklo_epi16(b[4 * i + 1], b[4 * i + 3]);
                a[4 * i + 3] = _mm256_unpackhi_epi16(b[4 * i + 1], b[4 * i + 3]);
            }
            // a[4i + k]: columns 4k to 4k + 3 of rows 4i to 4i + 3.
#pragma GCC unroll 2
            for (std::size_t i = 0; i < 2; ++i) {
#pragma GCC unroll 4
                for (std::size_t k = 0; k < 4; ++k) {
                    b[8 * i + 2 * k] = _mm256_unpacklo_epi32(a[8 * i + k], a[8 * i + 4 + k]);
                    b[8 * i + 2 * k + 1] = _mm256_unpackhi_epi32(a[8 * i + k], a[8 * i + 4 + k]);
                }
            }
            // b[8i + j]: columns 2j and 2j + 1 of rows 8i to 8i + 7.
            std::uint8_t* const* to = columns + x;
            // 256-bit unpacks work within each 128-bit half, so the low half ends up with a column
            // and the high half with the one 16 further on. The lambda is a function of its own
            // and needs the target attribute itself.
            const auto store = [&](std::size_t column, __m256i both)
                __attribute__((target("avx2"))) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to[column] + firstRow + band),
                                 _mm256_castsi256_si128(both));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to[16 + column] + firstRow + band),
                                 _mm256_extracti128_si256(both, 1));
            };
#pragma GCC unroll 8
            for (std::size_t j = 0; j < 8; ++j) {
                // b[j] brings rows 0 to 7 and b[8 + j] rows 8 to 15: j = 3 gives columns 6 and 7,
                // with 22 and 23 in the upper halves.
                store(2 * j, _mm256_unpacklo_epi64(b[j], b[8 + j]));
                store(2 * j + 1, _mm256_unpackhi_epi64(b[j], b[8 + j]));
            }
        }
    }
    return x;
}

#endif

}  // namespace

void moveRows(const std::uint8_t* rows, std::size_t rowStride, int rowCount, int width,
              std::uint8_t* const* columns, int firstRow, TilePath path) {
    const int groups = rowCount / 8;
    int done = 0;
#ifdef PIXTONE_TILES_AVX2
    // 24 rows fail this test and are left to the SSE2 code, which needs only groups of eight.
    if (path == TilePath::Fastest && rowCount % 16 == 0 && haveAvx2()) {
        done = moveColumnsAvx2(rows, rowStride, rowCount, width, columns, firstRow);
    }
#endif
#ifdef PIXTONE_TILES_SSE2
    if (path == TilePath::Fastest) {
        // Both pointers are moved on by done, so the returned count starts from there and is
        // added.
        done +=
            moveColumnsSse2(rows + done, rowStride, groups, width - done, columns + done, firstRow);
    }
#else
    (void)path;
#endif
    // On the portable path done is still 0, and this loop moves everything.
    moveColumnsPlainly(rows, rowStride, groups, done, width, columns, firstRow);
}

}  // namespace pixtone
