/*
 * Works out what a run on one GIF must write to the console, leave in the store and send to the
 * printer. run() builds a Model, whose go() calls whole(): the header settles matrix and doubling,
 * then each image passes from sub-blocks through codes and strings to putPixel() and the store.
 * Only after the last image does printImage() turn the store into raster lines. The read position,
 * palette, store and waiting keys are shared by all these steps, so their order decides the
 * result.
 */
#include "support/reference_model.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace reference {
namespace {

// Thrown to end the run from whatever depth it has reached; go() makes it the exit status and
// keeps the text written until then.
struct Finished {
    int status;
};

// Dot thresholds of the 5 by 6 cells: a dot is printed in every shade below its threshold.
constexpr int kThreshold5x6[5][6] = {{1, 8, 14, 16, 6, 2},
                                     {10, 20, 26, 25, 21, 12},
                                     {18, 24, 30, 29, 23, 17},
                                     {11, 22, 28, 27, 19, 9},
                                     {4, 5, 15, 13, 7, 3}};

// The 5 by 5 cells, from solid: at each step to the next lighter shade, the dots taken away
// and the dots put back, as (line, position).
struct Step {
    std::vector<std::pair<int, int>> removed;
    std::vector<std::pair<int, int>> added;
};
// Entry s - 1 leads from shade s - 1 to shade s. Each step takes away one dot more than it puts
// back, so shade s prints 25 - s dots. Shade 6, for example, loses (1, 4) and (3, 0) and regains
// (2, 0), which shade 5 had lost: 19 dots.
const std::vector<Step>& steps5x5() {
    static const std::vector<Step> steps = {
        {{{0, 0}}, {}},
        {{{4, 4}}, {}},
        {{{0, 4}}, {}},
        {{{4, 0}}, {}},
        {{{2, 0}}, {}},
        {{{1, 4}, {3, 0}}, {{2, 0}}},
        {{{4, 1}}, {}},
        {{{0, 3}}, {}},
        {{{4, 3}}, {}},
        {{{0, 1}}, {}},
        {{{3, 4}}, {}},
        {{{1, 0}}, {}},
        {{{0, 2}}, {}},
        {{{4, 2}}, {}},
        {{{2, 0}}, {}},
        {{{2, 4}}, {}},
        {{{1, 1}}, {}},
        {{{3, 3}}, {}},
        {{{3, 1}}, {}},
        {{{1, 3}}, {}},
        {{{1, 2}, {2, 3}}, {{3, 1}}},
        {{{3, 1}, {3, 2}}, {{1, 2}}},
        {{{1, 2}}, {}},
        {{{2, 1}}, {}},
        {{{2, 2}}, {}},
    };
    return steps;
}

using Cells5x5 = std::array<std::array<std::array<bool, 5>, 5>, 26>;
// Built once, at first use, each shade from the finished one before it, so the shades must be made
// in rising order. Shade 0 is solid and shade 25 is blank.
const Cells5x5& cells5x5() {
    static const Cells5x5 cells = [] {
        Cells5x5 c{};
        for (auto& line : c[0]) {
            line.fill(true);
        }
        for (int s = 1; s < 26; ++s) {
            c[s] = c[s - 1];
            for (auto [l, j] : steps5x5()[s - 1].removed) {
                c[s][l][j] = false;
            }
            for (auto [l, j] : steps5x5()[s - 1].added) {
                c[s][l][j] = true;
            }
        }
        return c;
    }();
    return cells;
}

// Positions, tables and outcome are not set back after a run, so a Model serves a single go(). The
// Input is held by reference and must outlive it.
class Model {
public:
    explicit Model(const Input& input) : in_(input) {}

    Outcome go() {
        try {
            whole();
            outcome_.status = 0;
        } catch (const Finished& f) {
            outcome_.status = f.status;
        }
        // Copied even when the run ended early, so the store shows what had been decoded by then.
        // Position (x, y) lands at x * 480 + y: (1, 0) is entry 480.
        outcome_.store.resize(640 * 480);
        outcome_.written.resize(640 * 480);
        for (int x = 0; x < 640; ++x) {
            for (int y = 0; y < 480; ++y) {
                outcome_.store[x * 480 + y] = store_[x][y];
                outcome_.written[x * 480 + y] = written_[x][y] ? 1 : 0;
            }
        }
        return outcome_;
    }

private:
    // ---- console and keyboard
    void out(const char* f, ...) {
        char buf[4096];
        va_list a;
        va_start(a, f);
        std::vsnprintf(buf, sizeof buf, f, a);
        va_end(a);
        outcome_.out += buf;
    }
    // Status 255, with the message in the error text; the premature ends inside image data write
    // to the normal output instead.
    [[noreturn]] void fatal(const std::string& m) {
        outcome_.err += "\n\npixtone abort: " + m + "\n\n";
        throw Finished{255};
    }
    // A name is read as UTF-8: controls (below 32, 127 to 159) and bytes outside a
    // well-formed sequence are shown as \xNN, one per byte.
    static std::string shownOnTheConsole(const std::string& name) {
        std::string shown;
        std::size_t i = 0;
        const auto hex = [&](std::size_t from, std::size_t count) {
            for (std::size_t k = from; k < from + count; ++k) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x",
                              static_cast<unsigned char>(name[k]));
                shown += escape;
            }
        };
        while (i < name.size()) {
            const unsigned c = static_cast<unsigned char>(name[i]);
            // Sequence length and the least code point of that length.
            std::size_t n = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
            // The lead byte gives its payload bits and each following byte adds six. C2 85 starts
            // at 2 and becomes 2 * 64 + 5 = 133, a control, so both bytes are shown as \xc2\x85.
            unsigned long cp = n == 1 ? c : n == 2 ? (c & 31) : n == 3 ? (c & 15) : (c & 7);
            bool ok = n > 0 && i + n <= name.size();
            for (std::size_t k = 1; ok && k < n; ++k) {
                const unsigned t = static_cast<unsigned char>(name[i + k]);
                ok = (t & 0xC0) == 0x80;
                cp = cp << 6 | (t & 63);
            }
            const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
            // The least value rejects a code point written longer than it needs: C0 80 decodes to
            // 0, below 0x80, so only C0 is escaped here and 80 is looked at afresh. Surrogates are
            // rejected as well.
            ok = ok && cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
            if (!ok) {
                hex(i, 1);
                i += 1;
            } else if (cp < 32 || (cp >= 127 && cp <= 159)) {
                hex(i, n);
                i += n;
            } else {
                shown.append(name, i, n);
                i += n;
            }
        }
        return shown;
    }
    bool keyWaiting() const { return keyPos_ < in_.keys.size(); }
    int readKey() { return static_cast<unsigned char>(in_.keys[keyPos_++]); }

    // ---- GIF stream
    int readByte() {
        if (pos_ < in_.gif.size()) {
            return in_.gif[pos_++];
        }
        return -1;
    }
    // Unsigned; a byte at end of file (-1) gives its eight bits, and all sixteen when it is the
    // low one.
    std::uint16_t readWord() {
        int lo = readByte();
        int hi = readByte();
        return static_cast<std::uint16_t>((hi << 8) | lo);
    }
    void readColorTable(int bits) {
        for (int i = 0; i < (1 << bits); ++i) {
            for (int k = 0; k < 3; ++k) {
                int b = readByte();
                // Eight bits are cut to six, so 255 gives 63; a byte missing at the end of the
                // file (-1) gives 63 too. All tables go into the one palette, so printing uses the
                // colours as last read, whichever image brought them.
                palette_[i][k] = static_cast<std::uint8_t>((b >> 2) & 63);
            }
        }
    }

    // ---- sub-blocks and codes
    void beginImageData() {
        bytesLeft_ = 0;
        bitBuffer_ = 0;
        bitCount_ = 0;
    }
    // Crosses sub-block borders unseen by the caller. A zero length or the end of the file where a
    // length is due ends the run with status 2; the end of the file inside a block ends it with
    // status 1.
    int nextDataByte() {
        if (bytesLeft_ == 0) {
            int len = readByte();
            if (len == -1 || len == 0) {
                out("Premature end of data");
                throw Finished{2};
            }
            bytesLeft_ = static_cast<std::int16_t>(len);
        }
        int b = readByte();
        if (b == -1) {
            out("PrematureEOF");
            throw Finished{1};
        }
        --bytesLeft_;
        return b;
    }
    int readBits(int n) {
        static const std::uint8_t mask[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};
        if (bitCount_ == 0) {
            bitBuffer_ = static_cast<std::uint16_t>(nextDataByte());
            bitCount_ = 8;
        }
        if (bitCount_ < n) {
            // Fewer than 8 bits are left here, so the new byte goes above them and fits the 16-bit
            // buffer. With 3 bits left and n = 5, the buffer grows to 11 bits, gives its lowest 5
            // and keeps 6.
            bitBuffer_ = static_cast<std::uint16_t>(bitBuffer_ | (nextDataByte() << bitCount_));
            bitCount_ = static_cast<std::int16_t>(bitCount_ + 8);
        }
        int v = (bitBuffer_ & 0xFF) & mask[n];
        bitCount_ = static_cast<std::int16_t>(bitCount_ - n);
        bitBuffer_ = static_cast<std::uint16_t>(bitBuffer_ >> n);
        return v;
    }
    int readCode(int n) {
        if (n <= 8) {
            return readBits(n);
        }
        // readBits() takes at most 8 bits, so a wider code comes in two parts, low part first. A
        // 12-bit code read as 52 and then 1 is 256 + 52 = 308.
        int low = readBits(8);
        int high = readBits(n - 8);
        return high * 256 + low;
    }
    // Drops the rest of the current block and all blocks up to the empty one, so that whole() goes
    // on at the next introducer. Unlike nextDataByte(), it takes the end of the file quietly: the
    // run then goes on to print.
    void skipToTerminator() {
        for (;;) {
            while (bytesLeft_ != 0) {
                if (readByte() == -1) {
                    bytesLeft_ = 0;
                    return;
                }
                --bytesLeft_;
            }
            int len = readByte();
            if (len == -1) {
                bytesLeft_ = 0;
                return;
            }
            bytesLeft_ = static_cast<std::int16_t>(len);
            if (len == 0) {
                return;
            }
        }
    }

    // ---- store and sequencer
    void writeClipped(long long c, long long r, std::uint8_t v) {
        // Pixels outside the store are dropped, but the sequencer still counts them, so an
        // oversized image keeps its rows in step.
        if (c >= 0 && c <= 639 && r >= 0 && r <= 479) {
            store_[c][r] = v;
            written_[c][r] = true;
        }
    }
    void storePixel(long long x, long long y, std::uint8_t v) {
        if (!expand2x_) {
            writeClipped(x, y, v);
        } else {
            // Pixel (10, 20) fills columns 20 and 21 of rows 40 and 41.
            writeClipped(2 * x, 2 * y, v);
            writeClipped(2 * x + 1, 2 * y, v);
            writeClipped(2 * x, 2 * y + 1, v);
            writeClipped(2 * x + 1, 2 * y + 1, v);
        }
    }
    void beginImage(std::uint16_t w, std::uint16_t h, bool il) {
        width_ = w;
        height_ = h;
        interlaced_ = il;
        column_ = 0;
        row_ = 0;
        pass_ = 0;
        pixelsLeft_ = width_;
        // An image without area has no pixel to place: its codes are still decoded, but putPixel()
        // drops them. Otherwise a width of 0 would make pixelsLeft_ wrap to 65535.
        imageDone_ = w == 0 || h == 0;
    }
    void putPixel(std::uint8_t v) {
        // First row and row distance of the four interlace passes; the fifth entry only stops the
        // search. Height 10 gives rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static const int start[5] = {0, 4, 2, 1, 0};
        static const int step[5] = {8, 8, 4, 2, 0};
        if (imageDone_) {
            return;  // after the image's last row: dropped
        }
        storePixel(column_, row_, v);
        column_ = static_cast<std::uint16_t>(column_ + 1);
        pixelsLeft_ = static_cast<std::uint16_t>(pixelsLeft_ - 1);
        if (pixelsLeft_ != 0) {
            return;
        }
        out("\rinput row %d ", static_cast<int>(row_));
        // Each finished row takes one waiting key, and one other than Esc is lost. Keys left over
        // after decoding stop the printing.
        if (keyWaiting() && readKey() == 27) {
            fatal("aborted by Esc");
        }
        column_ = 0;
        pixelsLeft_ = width_;
        if (!interlaced_) {
            row_ += 1;
            if (row_ >= height_) {
                imageDone_ = true;
            }
        } else {
            row_ += step[pass_];
            if (row_ >= height_) {
                pass_ += 1;
                row_ = start[pass_];
                // Passes that start below a low image are skipped. With height 2, row 0 is
                // followed by starts 4 and 2, both too far down, and then by row 1 of the last
                // pass.
                while (pass_ < 4 && row_ >= height_) {
                    pass_ += 1;
                    row_ = start[pass_];
                }
                if (pass_ == 4) {
                    imageDone_ = true;
                }
            }
        }
    }

    // ---- LZW
    void resetTable(int clearCode) {
        nextCode_ = clearCode + 2;
        codeLimit_ = clearCode * 2;
        for (int i = 0; i < clearCode; ++i) {
            first_[i] = last_[i] = static_cast<std::uint8_t>(i & 255);
            prefix_[i] = -1;
        }
        for (int i = clearCode; i < 4096; ++i) {
            prefix_[i] = -2;
        }
    }
    // Adds the string of p followed by the first byte of the string of a. A full table stays as it
    // is until the next clear code.
    void addEntry(int a, int p, int& codeWidth) {
        if (nextCode_ == 4096) {
            return;
        }
        prefix_[nextCode_] = static_cast<std::int16_t>(p);
        last_[nextCode_] = first_[a];
        first_[nextCode_] = first_[p];
        nextCode_ += 1;
        // The width grows as soon as the last code of the present width is taken. With code size
        // 2, adding 7 makes nextCode_ 8, so the next code is read with 4 bits and the limit
        // becomes 16. It stays at 12 bits.
        if (nextCode_ == codeLimit_ && codeWidth < 12) {
            codeWidth += 1;
            codeLimit_ *= 2;
        }
    }
    // One pixel per string byte, whatever the colour table's size.
    void emitString(int code) {
        // The chain runs from the last byte to the first, so the bytes are stacked and sent in
        // reverse. An entry's prefix is always a lower code, so the walk reaches a -1; the code
        // must be defined before the call.
        std::vector<std::uint8_t> stack;
        for (;;) {
            stack.push_back(last_[code]);
            if (prefix_[code] == -1) {
                break;
            }
            code = prefix_[code];
        }
        while (!stack.empty()) {
            putPixel(stack.back());
            stack.pop_back();
        }
    }
    // Written when an image is given up; the run goes on.
    void warn(int image, const std::string& what) {
        outcome_.err += "\n\npixtone warning: image " + std::to_string(image) + " of " +
                        in_.fileName + " " + what + "\n\n";
    }
    void decodeImage(int image, int minCodeSize, std::uint16_t w, std::uint16_t h, bool il) {
        beginImageData();
        beginImage(w, h, il);
        if (minCodeSize == -1) {
            readCode(1);  // at end of file: ends the run
        }
        if (minCodeSize >= 12) {
            skipToTerminator();
            warn(image, "has LZW code size " + std::to_string(minCodeSize) + "; it is left out");
            return;
        }
        int clearCode = 1 << minCodeSize;
        int endCode = clearCode + 1;
        int codeWidth = minCodeSize + 1;
        // Done before the first code, so a stream that does not open with a clear code decodes
        // too.
        resetTable(clearCode);
        int previous = -1;
        for (;;) {
            int code = readCode(codeWidth);
            if (code == clearCode) {
                resetTable(clearCode);
                codeWidth = minCodeSize + 1;
                previous = -1;
                continue;
            }
            if (code == endCode) {
                skipToTerminator();
                return;
            }
            if (prefix_[code] == -2) {
                // An undefined code has a meaning only if it is the very next one to be added,
                // with a string before it to build on.
                if (code != nextCode_ || previous == -1) {
                    skipToTerminator();  // given up: undefined code
                    warn(image, "is damaged; it is kept as far as it decoded");
                    return;
                }
                // The new string is the previous one followed by its own first byte: after "ab" it
                // is "aba". It must be in the table before emitString() follows it.
                addEntry(previous, previous, codeWidth);
            } else if (previous != -1) {
                addEntry(code, previous, codeWidth);
            }
            emitString(code);
            previous = code;
        }
    }

    // ---- printing
    void sendByte(int b) {
        // Only the byte is held back: the print phase still runs, with the same console text and
        // the same look at the keys.
        if (!noPrint_) {
            outcome_.page.push_back(static_cast<std::uint8_t>(b));
        }
    }
    void sendEscape(const char* t) {
        sendByte(27);
        for (; *t; ++t) {
            sendByte(static_cast<unsigned char>(*t));
        }
    }
    int shadeOf(int index) const {
        const auto& c = palette_[index];
        // The weights add up to 100 and a component is at most 63, so white gives 31 * 6300 / 6400
        // = 30, or 25 with 26 shades, and black gives 0. The result never leaves the range of the
        // cell tables.
        return ((matrix5x6_ ? 31 : 26) * (30 * c[0] + 59 * c[1] + 11 * c[2])) / 6400;
    }
    // A position no image wrote is white paper, the lightest shade.
    int shadeAt(int column, int row) const {
        // The mark decides, not the stored 255, which an image can write too and which the palette
        // may map to a dark colour.
        if (!written_[column][row]) {
            return matrix5x6_ ? 30 : 25;
        }
        return shadeOf(store_[column][row]);
    }
    // One raster line across a store column, from the bottom row up, so the picture lies turned on
    // the paper. Both matrices fill the 300 bytes exactly: 480 * 5 and 400 * 6 are both 2400 dots.
    // The 5x6 matrix leaves out rows 400 to 479.
    void buildLine(int column, int cellRow, std::array<std::uint8_t, 300>& line) {
        line.fill(0);
        int k = 0;
        auto set = [&](bool on) {
            if (on) {
                // The leftmost dot is the top bit: dot 0 sets 0x80 of byte 0, dot 9 sets 0x40 of
                // byte 1.
                line[k / 8] = static_cast<std::uint8_t>(line[k / 8] | (0x80 >> (k % 8)));
            }
            ++k;
        };
        if (!matrix5x6_) {
            for (int y = 479; y >= 0; --y) {
                int s = shadeAt(column, y);
                for (int j = 0; j < 5; ++j) {
                    set(dot5x5(s, cellRow, j));
                }
            }
        } else {
            for (int y = 399; y >= 0; --y) {
                int s = shadeAt(column, y);
                for (int j = 0; j < 6; ++j) {
                    set(dot5x6(s, cellRow, j));
                }
            }
        }
    }
    void printImage() {
        out("\n");
        sendEscape("E");
        sendEscape("*p0x-125Y");
        sendEscape("*t300R");
        sendEscape("*r1A");
        std::array<std::uint8_t, 300> line;
        for (int col = 0; col < 640; ++col) {
            for (int r = 0; r < 5; ++r) {
                buildLine(col, r, line);
                // The count announced here must match the size of the line that follows.
                sendEscape("*b300W");
                for (auto b : line) {
                    sendByte(b);
                }
            }
            out("\routput col %d ", col);
            // Looked at only after a whole column, so at least one is printed. The key stays in
            // place here and is taken once below, and the closing escapes are sent either way.
            if (keyWaiting()) {
                break;
            }
        }
        if (keyWaiting()) {
            readKey();
        }
        sendEscape("*rB");
        sendByte(12);
        sendEscape("E");
    }

    void whole() {
        for (auto& column : store_) {
            column.fill(255);
        }
        const std::string name = shownOnTheConsole(in_.fileName);
        out("\n%s\n", "pixtone v1.03x 20OCT90 - Tarquell ...");
        noPrint_ = in_.noPrint;
        // Only the first byte is checked; the other five of the signature are skipped unread.
        if (readByte() != 0x47) {
            fatal(name + " is not a GIF file");
        }
        for (int i = 0; i < 5; ++i) {
            readByte();
        }
        std::uint16_t sw = readWord();
        std::uint16_t sh = readWord();
        int f = readByte();
        // At the end of the file this is 255. The run still stops below, where the missing byte
        // reads as -1 and not 0.
        std::uint8_t flags = static_cast<std::uint8_t>(f);
        int tableBits = (flags & 7) + 1;
        readByte();
        out("\nfile %15s: %5d x %5d x %3d\n", name.c_str(), sw, sh, 1 << tableBits);
        if (readByte() != 0) {
            out("Invalid format");
            throw Finished{1};
        }
        matrix5x6_ = sh == 200 || sh == 350 || sh == 400;
        out("\nusing %s matrix with %d shades ...", matrix5x6_ ? "5x6" : "5x5",
            matrix5x6_ ? 31 : 26);
        if (sw < 640) {
            expand2x_ = true;
            out("\nimage will be expanded 2X");
        }
        out("\n");
        if (flags & 0x80) {
            readColorTable(tableBits);
        }
        int images = 0;
        for (;;) {
            int intro = readByte();
            if (intro == 0x2C) {
                ++images;
                // The image's left and top are read and dropped, so each image starts at the
                // store's corner and a later one overwrites an earlier one.
                readWord();
                readWord();
                std::uint16_t w = readWord();
                std::uint16_t h = readWord();
                std::uint8_t iflags = static_cast<std::uint8_t>(readByte());
                if (iflags & 0x80) {
                    readColorTable((iflags & 7) + 1);
                }
                int mcs = readByte();
                decodeImage(images, mcs, w, h, (iflags & 0x40) != 0);
            } else if (intro == 0x21) {
                readByte();
                bool ended = false;
                for (;;) {
                    int n = readByte();
                    if (n == 0) {
                        break;
                    }
                    if (n == -1) {
                        ended = true;
                        break;
                    }
                    // If the file ends within this block, the reads give -1 and the next length
                    // does too, which ends the loop over the blocks.
                    for (int i = 0; i < n; ++i) {
                        readByte();
                    }
                }
                if (ended) {
                    break;
                }
            } else {
                // Any other introducer, the end of the file included, ends decoding without an
                // error, and what is in the store is printed.
                break;
            }
        }
        out("\npixtone decode phase of %s took %.3f seconds ...\n", name.c_str(), 0.0);
        printImage();
        out("\n pixtone print phase of %s took %.3f seconds ...", name.c_str(), 0.0);
        out("\n       pixtone total of %s took %.3f seconds ...\n", name.c_str(), 0.0);
    }

    const Input& in_;
    Outcome outcome_;
    std::size_t pos_ = 0;
    std::size_t keyPos_ = 0;
    bool noPrint_ = false, matrix5x6_ = false, expand2x_ = false;
    std::array<std::array<std::uint8_t, 3>, 256> palette_{};
    std::array<std::array<std::uint8_t, 480>, 640> store_{};
    std::array<std::array<bool, 480>, 640> written_{};
    std::int16_t bytesLeft_ = 0, bitCount_ = 0;
    std::uint16_t bitBuffer_ = 0;
    std::uint16_t width_ = 0, column_ = 0, pixelsLeft_ = 0;
    std::uint16_t height_ = 0;
    bool interlaced_ = false, imageDone_ = false;
    int row_ = 0, pass_ = 0;
    int nextCode_ = 0, codeLimit_ = 0;
    std::array<std::int16_t, 4096> prefix_{};
    std::array<std::uint8_t, 4096> first_{}, last_{};
};

}  // namespace

bool dot5x5(int shade, int line, int position) {
    return cells5x5()[shade][line][position];
}

bool dot5x6(int shade, int line, int position) {
    return shade < kThreshold5x6[line][position];
}

Outcome run(const Input& input) {
    return Model(input).go();
}

}  // namespace reference
