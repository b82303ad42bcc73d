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

void moveColumnsPlainly(const std::uint8_t* rows, std::size_t rowStride, int from, int width,
                        std::uint8_t* const* columns, int firstRow) {
    for (int x = from; x < width; ++x) {
        std::array<std::uint8_t, 8> tile;
        for (std::size_t r = 0; r < tile.size(); ++r) {
            tile[r] = rows[r * rowStride + static_cast<std::size_t>(x)];
        }
        std::memcpy(columns[x] + firstRow, tile.data(), tile.size());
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
int moveColumnsSse2(const std::uint8_t* rows, std::size_t rowStride, int width,
                    std::uint8_t* const* columns, int firstRow) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const auto load = [&](std::size_t r) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + r * rowStride +
                                                                    static_cast<std::size_t>(x)));
        };
        const __m128i a0 = load(0);
        const __m128i a1 = load(1);
        const __m128i a2 = load(2);
        const __m128i a3 = load(3);
        const __m128i a4 = load(4);
        const __m128i a5 = load(5);
        const __m128i a6 = load(6);
        const __m128i a7 = load(7);
        const __m128i t0 = _mm_unpacklo_epi8(a0, a1);
        const __m128i t1 = _mm_unpackhi_epi8(a0, a1);
        const __m128i t2 = _mm_unpacklo_epi8(a2, a3);
        const __m128i t3 = _mm_unpackhi_epi8(a2, a3);
        const __m128i t4 = _mm_unpacklo_epi8(a4, a5);
        const __m128i t5 = _mm_unpackhi_epi8(a4, a5);
        const __m128i t6 = _mm_unpacklo_epi8(a6, a7);
        const __m128i t7 = _mm_unpackhi_epi8(a6, a7);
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
            storeEight(to[2 * i] + firstRow, pair);
            storeHighEight(to[2 * i + 1] + firstRow, pair);
        };
        store(0, _mm_unpacklo_epi32(u0, u4));
        store(1, _mm_unpackhi_epi32(u0, u4));
        store(2, _mm_unpacklo_epi32(u1, u5));
        store(3, _mm_unpackhi_epi32(u1, u5));
        store(4, _mm_unpacklo_epi32(u2, u6));
        store(5, _mm_unpackhi_epi32(u2, u6));
        store(6, _mm_unpacklo_epi32(u3, u7));
        store(7, _mm_unpackhi_epi32(u3, u7));
    }
    return x;
}

#endif

#ifdef PIXTONE_TILES_AVX2

// As moveColumnsSse2, 32 columns at a time: each half of a register goes through the same
// interleaving for its own 16 columns, so one round of instructions serves twice as many.
__attribute__((target("avx2"))) int moveColumnsAvx2(const std::uint8_t* rows, std::size_t rowStride,
                                                    int width, std::uint8_t* const* columns,
                                                    int firstRow) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const auto load = [&](std::size_t r) __attribute__((target("avx2"))) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                rows + r * rowStride + static_cast<std::size_t>(x)));
        };
        const __m256i a0 = load(0);
        const __m256i a1 = load(1);
        const __m256i a2 = load(2);
        const __m256i a3 = load(3);
        const __m256i a4 = load(4);
        const __m256i a5 = load(5);
        const __m256i a6 = load(6);
        const __m256i a7 = load(7);
        const __m256i t0 = _mm256_unpacklo_epi8(a0, a1);
        const __m256i t1 = _mm256_unpackhi_epi8(a0, a1);
        const __m256i t2 = _mm256_unpacklo_epi8(a2, a3);
        const __m256i t3 = _mm256_unpackhi_epi8(a2, a3);
        const __m256i t4 = _mm256_unpacklo_epi8(a4, a5);
        const __m256i t5 = _mm256_unpackhi_epi8(a4, a5);
        const __m256i t6 = _mm256_unpacklo_epi8(a6, a7);
        const __m256i t7 = _mm256_unpackhi_epi8(a6, a7);
        const __m256i u0 = _mm256_unpacklo_epi16(t0, t2);
        const __m256i u1 = _mm256_unpackhi_epi16(t0, t2);
        const __m256i u2 = _mm256_unpacklo_epi16(t1, t3);
        const __m256i u3 = _mm256_unpackhi_epi16(t1, t3);
        const __m256i u4 = _mm256_unpacklo_epi16(t4, t6);
        const __m256i u5 = _mm256_unpackhi_epi16(t4, t6);
        const __m256i u6 = _mm256_unpacklo_epi16(t5, t7);
        const __m256i u7 = _mm256_unpackhi_epi16(t5, t7);
        std::uint8_t* const* to = columns + x;
        // Columns 2i and 2i + 1 in the low half, 16 + 2i and 17 + 2i in the high one.
        const auto store = [&](std::size_t i, __m256i pairs) __attribute__((target("avx2"))) {
            const __m128i low = _mm256_castsi256_si128(pairs);
            const __m128i high = _mm256_extracti128_si256(pairs, 1);
            // The high 8 bytes taken out as they are, with no shuffle to bring them down.
            const auto highEight =
                [](std::uint8_t * at, __m128i pair) __attribute__((target("avx2"))) {
                const auto bytes = static_cast<std::uint64_t>(_mm_extract_epi64(pair, 1));
                std::memcpy(at, &bytes, sizeof bytes);
            };
            storeEight(to[2 * i] + firstRow, low);
            highEight(to[2 * i + 1] + firstRow, low);
            storeEight(to[16 + 2 * i] + firstRow, high);
            highEight(to[17 + 2 * i] + firstRow, high);
        };
        store(0, _mm256_unpacklo_epi32(u0, u4));
        store(1, _mm256_unpackhi_epi32(u0, u4));
        store(2, _mm256_unpacklo_epi32(u1, u5));
        store(3, _mm256_unpackhi_epi32(u1, u5));
        store(4, _mm256_unpacklo_epi32(u2, u6));
        store(5, _mm256_unpackhi_epi32(u2, u6));
        store(6, _mm256_unpacklo_epi32(u3, u7));
        store(7, _mm256_unpackhi_epi32(u3, u7));
    }
    return x;
}

#endif

}  // namespace

void moveEightRows(const std::uint8_t* rows, std::size_t rowStride, int width,
                   std::uint8_t* const* columns, int firstRow, TilePath path) {
    int done = 0;
#ifdef PIXTONE_TILES_AVX2
    if (path == TilePath::Fastest && haveAvx2()) {
        done = moveColumnsAvx2(rows, rowStride, width, columns, firstRow);
    }
#endif
#ifdef PIXTONE_TILES_SSE2
    if (path == TilePath::Fastest) {
        done += moveColumnsSse2(rows + done, rowStride, width - done, columns + done, firstRow);
    }
#else
    (void)path;
#endif
    moveColumnsPlainly(rows, rowStride, done, width, columns, firstRow);
}

}  // namespace pixtone
