/*
 * Builds a GIF byte stream in memory: encode appends the header, screen fields and optional global
 * table, then the blocks in order and the trailer. Pixels pass through one LZW core, compress,
 * which hands its codes to a callback, so they can be kept as a list or packed into bits at once;
 * toSubBlocks then frames the bytes. CodeStream bypasses that core: its caller names the codes, it
 * tracks the width for them, and the result enters an Image as rawData. Input that fails a check
 * throws, and since the output is a local vector, no partial result comes back.
 */
#include "gifwriter/gif_writer.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace gifwriter {

namespace {

constexpr int kMaxWidth = 12;
constexpr uint32_t kMaxEntries = 1u << kMaxWidth;

// (prefix code, next index) -> code. Open addressing, never more than half full. A slot packs
// generation, key and code into one word, so a probe is one load and the reset after every full
// table is free.
class StringTable {
public:
    static constexpr int kSlotBits = 13;
    static constexpr uint32_t kSlots = 1u << kSlotBits;
    static_assert(kSlots >= 2 * kMaxEntries);

    void reset() { ++generation_; }

    // Returns the slot holding key (20 bits), or the empty slot where it belongs.
    uint32_t probe(uint32_t key) const {
        const uint64_t tag = (generation_ << 20) | key;
        uint32_t slot = (key * 0x9E3779B1u) >> (32 - kSlotBits);
        for (;;) {
            const uint64_t s = slots_[slot];
            // Shifting out the 12-bit code leaves generation and key, so one comparison matches
            // both. A slot of another generation counts as empty and ends the search; the
            // half-full limit guarantees that one is found.
            if ((s >> 12) == tag || (s >> 32) != generation_) {
                return slot;
            }
            slot = (slot + 1) & (kSlots - 1);
        }
    }
    bool holds(uint32_t slot) const { return (slots_[slot] >> 32) == generation_; }
    uint16_t code(uint32_t slot) const { return static_cast<uint16_t>(slots_[slot] & 0xFFF); }
    void put(uint32_t slot, uint32_t key, uint16_t code) {
        slots_[slot] = (generation_ << 32) | (uint64_t{key} << 12) | code;
    }

private:
    // Starts at 1 because the zeroed slots carry generation 0 and must read as empty.
    uint64_t generation_ = 1;
    std::array<uint64_t, kSlots> slots_{};
};

class BitPacker {
public:
    // Fewer than 8 bits are pending on entry, so even a 16-bit code needs at most 23 bits of acc_.
    // value must have no bits above width, or they would be ORed into the next code. Codes 4 and 5
    // at 3 bits each give 4 | 5 << 3 = 0x2C.
    void push(uint16_t value, uint8_t width) {
        acc_ |= uint32_t{value} << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    std::vector<uint8_t> finish() {
        if (bits_ > 0) {
            out_.push_back(static_cast<uint8_t>(acc_));
        }
        acc_ = 0;
        bits_ = 0;
        return std::move(out_);
    }
    void reserve(size_t bytes) { out_.reserve(bytes); }

private:
    std::vector<uint8_t> out_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// Greedy LZW: prefix is the code of the longest string matched so far, and a code goes out only
// when the next index breaks the match. emit receives each code with its width, in stream order,
// and may already have been called when a bad index throws.
template <class Emit>
void compress(std::span<const uint8_t> indices, int minCodeSize, Emit&& emit) {
    if (minCodeSize < 1 || minCodeSize > kMaxWidth - 1) {
        throw std::invalid_argument("gifwriter: minimum code size must be 1..11");
    }
    const uint16_t clear = static_cast<uint16_t>(1u << minCodeSize);
    const uint16_t endOfInfo = clear + 1;
    auto checked = [&](uint8_t index) -> uint32_t {
        if ((index >> minCodeSize) != 0) {
            throw std::invalid_argument("gifwriter: colour index too large for the code size");
        }
        return index;
    };

    // The table takes 64 KiB, so it lives on the heap rather than the stack.
    auto table = std::make_unique<StringTable>();
    int width = minCodeSize + 1;
    uint32_t next = clear + 2u;
    auto restart = [&] {
        table->reset();
        width = minCodeSize + 1;
        next = clear + 2u;
    };
    // Every code after the first one since a clear makes the decoder add an entry; the next code
    // must be wide enough for the newest entry.
    auto grow = [&] {
        // The test is > and not >= because this table runs one entry ahead of the decoder's. With
        // minCodeSize 2, the third code after a clear makes entry 8 here and next 9, so the width
        // becomes 4; the decoder has just made entry 7 and will need 4 bits for entry 8.
        if (next > (1u << width) && width < kMaxWidth) {
            ++width;
        }
    };

    emit(clear, width);
    if (indices.empty()) {
        emit(endOfInfo, width);
        return;
    }
    uint32_t prefix = checked(indices[0]);
    for (size_t i = 1; i < indices.size(); ++i) {
        const uint32_t index = checked(indices[i]);
        const uint32_t key = (prefix << 8) | index;
        const uint32_t slot = table->probe(key);
        if (table->holds(slot)) {
            prefix = table->code(slot);
            continue;
        }
        emit(static_cast<uint16_t>(prefix), static_cast<uint8_t>(width));
        table->put(slot, key, static_cast<uint16_t>(next));
        ++next;
        if (next == kMaxEntries) {
            // The clear code still goes out at the old width, as the decoder learns of the reset
            // only by reading it.
            emit(clear, static_cast<uint8_t>(width));
            restart();
        } else {
            grow();
        }
        // The index that broke the match is not yet in the output; it starts the next string, also
        // after a clear.
        prefix = index;
    }
    emit(static_cast<uint16_t>(prefix), static_cast<uint8_t>(width));
    // The decoder makes an entry for this last code too, though nothing is stored here. Without
    // this step the end code could be one bit too narrow.
    ++next;
    grow();
    emit(endOfInfo, static_cast<uint8_t>(width));
}

void writeTable(std::vector<uint8_t>& out, const std::vector<Rgb>& table) {
    // The entry count must agree with the size field in the flags, from which a reader works out
    // the table's length: 3 colours give 2 bits, so 4 entries and 12 bytes.
    const size_t entries = size_t{1} << tableBits(table.size());
    for (size_t i = 0; i < entries; ++i) {
        const Rgb c = i < table.size() ? table[i] : Rgb{};
        out.push_back(c.r);
        out.push_back(c.g);
        out.push_back(c.b);
    }
}

std::vector<uint8_t> interlacedPixels(const Image& image) {
    const size_t w = image.width;
    // This check keeps the row copies below inside pixels.
    if (image.pixels.size() != w * image.height) {
        throw std::invalid_argument("gifwriter: interlaced image needs width*height pixels");
    }
    std::vector<uint8_t> out;
    out.reserve(image.pixels.size());
    for (uint16_t row : interlacedRowOrder(image.height)) {
        const auto first = image.pixels.begin() + static_cast<std::ptrdiff_t>(row * w);
        out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(w));
    }
    return out;
}

void writeImage(std::vector<uint8_t>& out, const Gif& gif, const Image& image) {
    out.push_back(0x2C);
    putWord(out, image.left);
    putWord(out, image.top);
    putWord(out, image.width);
    putWord(out, image.height);
    const bool local = !image.localTable.empty();
    uint8_t flags = image.interlaced ? 0x40 : 0x00;
    if (local) {
        flags |= static_cast<uint8_t>(0x80 | (tableBits(image.localTable.size()) - 1));
    }
    out.push_back(flags);
    if (local) {
        writeTable(out, image.localTable);
    }

    int minCodeSize = image.minCodeSize;
    if (minCodeSize < 0) {
        // Local table first, then global, then the size declared without one. The last is wrapped
        // to 1..8 just as encode writes it, so 9 counts as 1 bit here and max raises it to 2.
        const int bitsInForce = local ? tableBits(image.localTable.size())
                                : !gif.globalTable.empty()
                                    ? tableBits(gif.globalTable.size())
                                    : ((gif.tableBitsWithoutGlobal - 1) & 7) + 1;
        minCodeSize = std::max(2, bitsInForce);
    }
    out.push_back(static_cast<uint8_t>(minCodeSize));

    // Raw data brings its own sub-block lengths and terminator; pixels, interlaced reordering and
    // subBlockSize have no effect on it.
    if (image.rawData) {
        out.insert(out.end(), image.rawData->begin(), image.rawData->end());
        return;
    }
    const std::vector<uint8_t> data = image.interlaced
                                          ? lzwCompress(interlacedPixels(image), minCodeSize)
                                          : lzwCompress(image.pixels, minCodeSize);
    const std::vector<uint8_t> blocks = toSubBlocks(data, image.subBlockSize, true);
    out.insert(out.end(), blocks.begin(), blocks.end());
}

void writeExtension(std::vector<uint8_t>& out, const Extension& ext) {
    out.push_back(0x21);
    out.push_back(ext.label);
    for (const auto& block : ext.subBlocks) {
        if (block.size() > 255) {
            throw std::invalid_argument("gifwriter: extension sub-block longer than 255 bytes");
        }
        out.push_back(static_cast<uint8_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.push_back(0);
}

}  // namespace

void putWord(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<uint8_t> packCodes(std::span<const Code> codes) {
    BitPacker packer;
    // A guess of 12 bits per code; wider codes only make the vector grow.
    packer.reserve(codes.size() * 3 / 2 + 1);
    for (const Code& c : codes) {
        if (c.width > 16) {
            throw std::invalid_argument("gifwriter: code wider than 16 bits");
        }
        // Bits above the width are dropped so that they cannot spill into the next code: value 9
        // at width 3 is packed as 1.
        packer.push(static_cast<uint16_t>(c.value & ((1u << c.width) - 1)), c.width);
    }
    return packer.finish();
}

std::vector<uint8_t> toSubBlocks(std::span<const uint8_t> data, size_t blockSize, bool terminator) {
    if (blockSize < 1 || blockSize > 255) {
        throw std::invalid_argument("gifwriter: sub-block size must be 1..255");
    }
    std::vector<uint8_t> out;
    // Room for the data, a length byte per block and the terminator: 600 bytes in blocks of 255
    // become 255 + 255 + 90, so 604 bytes. Empty data yields the terminator alone, if asked for.
    out.reserve(data.size() + data.size() / blockSize + 2);
    for (size_t pos = 0; pos < data.size(); pos += blockSize) {
        const size_t n = std::min(blockSize, data.size() - pos);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
    if (terminator) {
        out.push_back(0);
    }
    return out;
}

std::vector<Code> lzwCodes(std::span<const uint8_t> indices, int minCodeSize) {
    std::vector<Code> codes;
    compress(indices, minCodeSize, [&](uint16_t value, uint8_t width) {
        codes.push_back(Code{value, width});
    });
    return codes;
}

std::vector<uint8_t> lzwCompress(std::span<const uint8_t> indices, int minCodeSize) {
    BitPacker packer;
    packer.reserve(indices.size() / 2 + 16);
    compress(indices, minCodeSize,
             [&](uint16_t value, uint8_t width) { packer.push(value, width); });
    return packer.finish();
}

int tableBits(size_t entries) {
    int bits = 1;
    // Stops at 8 because the size field holds bits - 1 in three bits. 5 entries give 3, and an
    // empty table gives 1.
    while (bits < 8 && (size_t{1} << bits) < entries) {
        ++bits;
    }
    return bits;
}

std::vector<uint8_t> encode(const Gif& gif) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < 6; ++i) {
        out.push_back(i < gif.signature.size() ? static_cast<uint8_t>(gif.signature[i]) : 0);
    }
    putWord(out, gif.screenWidth);
    putWord(out, gif.screenHeight);
    const bool global = !gif.globalTable.empty();
    const int bits = global ? tableBits(gif.globalTable.size()) : gif.tableBitsWithoutGlobal;
    // Bit 7 announces the global table and the low three bits hold its size. The mask keeps an
    // out-of-range tableBitsWithoutGlobal from touching the other flags.
    out.push_back(static_cast<uint8_t>((global ? 0x80 : 0x00) | 0x70 | ((bits - 1) & 7)));
    out.push_back(gif.background);
    out.push_back(gif.aspect);
    if (global) {
        writeTable(out, gif.globalTable);
    }
    for (const auto& block : gif.blocks) {
        if (const auto* image = std::get_if<Image>(&block)) {
            writeImage(out, gif, *image);
        } else {
            writeExtension(out, std::get<Extension>(block));
        }
    }
    if (gif.trailer) {
        out.push_back(0x3B);
    }
    return out;
}

bool writeFile(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closed before the state is tested, since buffered bytes may fail to reach the file only at
    // this point.
    file.close();
    return static_cast<bool>(file);
}

Rgb grey6(int v) {
    const int c = std::clamp(v, 0, 63);
    // Repeating the top two bits below the six spreads 0..63 over the full byte range: 63 becomes
    // 255, and 32 becomes 130, which >> 2 gives back 32.
    const auto byte = static_cast<uint8_t>((c << 2) | (c >> 4));
    return Rgb{byte, byte, byte};
}

std::vector<uint16_t> interlacedRowOrder(uint16_t height) {
    static constexpr std::array<std::array<int, 2>, 4> kPasses{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
    std::vector<uint16_t> rows;
    rows.reserve(height);
    for (const auto& [start, step] : kPasses) {
        // row is an int so that it can step past 65535 and end the loop at the greatest heights.
        // Height 10 gives 0 8, 4, 2 6, 1 3 5 7 9.
        for (int row = start; row < height; row += step) {
            rows.push_back(static_cast<uint16_t>(row));
        }
    }
    return rows;
}

Extension graphicControl(uint16_t delayCentiseconds, int transparent, uint8_t disposal) {
    // Disposal sits in bits 2..4 and the transparency flag in bit 0: disposal 2 with a transparent
    // index gives 9.
    const auto packed = static_cast<uint8_t>(((disposal & 7) << 2) | (transparent >= 0 ? 1 : 0));
    const auto index = static_cast<uint8_t>(transparent >= 0 ? transparent : 0);
    return Extension{0xF9,
                     {{packed, static_cast<uint8_t>(delayCentiseconds & 0xFF),
                       static_cast<uint8_t>(delayCentiseconds >> 8), index}}};
}

// No code is written here; a stream that should open with a clear code needs a call to clear().
CodeStream::CodeStream(int minCodeSize) : min_(minCodeSize) {
    reset();
}

CodeStream& CodeStream::clear() {
    // Pushed before the reset, so that it has the width in force until then.
    push(1 << min_);
    reset();
    return *this;
}

CodeStream& CodeStream::data(int code) {
    push(code);
    // The first code after a clear has no predecessor to extend, so it makes no entry. With min_
    // 2, next_ starts at 6 and the third code brings it to 8, the limit, so the fourth is 4 bits
    // wide. At 4096 the table is full and next_ stays there.
    if (previous_ && next_ < 4096) {
        ++next_;
        if (next_ == limit_ && width_ < 12) {
            ++width_;
            limit_ *= 2;
        }
    }
    previous_ = true;
    return *this;
}

CodeStream& CodeStream::end() {
    push((1 << min_) + 1);
    return *this;
}

std::vector<uint8_t> CodeStream::subBlocks(size_t blockSize, bool terminator) const {
    return toSubBlocks(packCodes(codes_), blockSize, terminator);
}

// minCodeSize goes into the image as given and may differ from the one these codes were built
// with.
Image CodeStream::image(uint16_t width, uint16_t height, int minCodeSize) const {
    Image im;
    im.width = width;
    im.height = height;
    im.minCodeSize = minCodeSize;
    im.rawData = subBlocks();
    return im;
}

void CodeStream::reset() {
    width_ = min_ + 1;
    next_ = (1 << min_) + 2;
    // The first code that no longer fits in width_ bits, 1 << (min_ + 1).
    limit_ = 2 << min_;
    previous_ = false;
}

void CodeStream::push(int code) {
    // The code is not checked against width_; packCodes later cuts it to that many bits.
    codes_.push_back({static_cast<uint16_t>(code), static_cast<uint8_t>(width_)});
}

}  // namespace gifwriter
