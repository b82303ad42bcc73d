/*
 * Reads a PCL page as a strict interpreter of a small command set and paints its raster lines into
 * a bitmap, stopping at the first input it does not accept. The caller first runs pageRequest, a
 * light scan for paper and resolution, builds a PageBitmap to match and passes it with the page to
 * renderPage. There a PageRenderer walks the input with one read position: step sorts bytes,
 * escape and parameterised split sequences, and command acts on the parsed value. Cursor, raster
 * state and the first error live in the renderer, so a command's effect depends on those before
 * it.
 */
#include "preview/pcl_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pixtone::preview {

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kFormFeed = 12;

// The resolution after a reset. Since pages are drawn at 300 or 600 dpi, it makes startRaster
// refuse a page that has not set its own.
constexpr int kDefaultRasterDpi = 75;
// PCL units of cursor moves: 300 an inch, whatever the raster's resolution.
constexpr int kUnitsPerInch = 300;
constexpr int kLetterLineDots = 2400;  // one raster line across a Letter logical page

// A bound well outside the page, so that any cursor value converts to int safely.
constexpr double kFarOff = 1e6;

// Floor, not the cast's rounding toward zero: -0.5 becomes -1 and transfer finds it outside the
// page, where a plain cast would give dot 0.
int toDot(double position) {
    return static_cast<int>(std::floor(std::clamp(position, -kFarOff, kFarOff)));
}

std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

struct Value {
    double number = 0;
    bool signed_ = false;  // a leading + or - makes a cursor move relative
    // Cleared by a non-zero digit after the point: 26.0 still counts as whole, 26.5 does not.
    bool integral = true;
};

// One run over one page. Handlers report through error_, which the loops in run and parameterised
// test before going on. The bitmap must outlive the renderer, which refers to it and to its paper.
class PageRenderer {
public:
    PageRenderer(std::span<const std::uint8_t> in, PageBitmap& page)
        : in_(in),
          page_(page),
          paper_(page.paper()),
          dotsPerUnit_(static_cast<double>(paper_.resolution) / kUnitsPerInch),
          maxTransferBytes_(kLetterLineDots * paper_.resolution / kUnitsPerInch / 8),
          y_(paper_.homeY) {}

    std::optional<PageError> run() {
        page_.clear();
        if (in_.empty()) {
            return fail(0, "empty file, not a page");
        }
        // Looks without consuming: pos_ stays 0, and the loop below reads the same ESC E as its
        // first command.
        if (!isReset(0)) {
            return fail(0, "does not start with a printer reset (ESC E)");
        }
        while (pos_ < in_.size() && !error_) {
            step();
        }
        if (!error_ && phase_ != Phase::kEjected) {
            fail(in_.size(), "no form feed at the end of the page");
        }
        // pixtone ends every page with a reset, so a page without one lost its end.
        if (!error_ && !resetAfterFormFeed_) {
            fail(in_.size(),
                 "page cut short by end of file: no printer reset (ESC E) after the "
                 "form feed");
        }
        return error_;
    }

private:
    // kStart lasts until the first parameterised command or the form feed, kPage until the form
    // feed, and kEjected to the end of the input.
    enum class Phase { kStart, kPage, kEjected };

    bool isReset(std::size_t at) const {
        return at + 1 < in_.size() && in_[at] == kEsc && in_[at + 1] == 'E';
    }

    std::optional<PageError> fail(std::size_t offset, std::string message) {
        if (!error_) {
            error_ = PageError{offset, std::move(message)};
        }
        return error_;
    }

    void step() {
        const std::size_t at = pos_;
        const std::uint8_t byte = in_[at];
        // A lone ESC at the very end is the final reset cut short, not a byte after the page.
        const bool resetCutShort = byte == kEsc && at + 1 == in_.size();
        if (phase_ == Phase::kEjected && !isReset(at) && !resetCutShort) {
            fail(at, "trailing bytes after the form feed that ends the page");
            return;
        }
        if (byte == kEsc) {
            escape();
            return;
        }
        if (byte == kFormFeed) {
            if (raster_) {
                fail(at, "form feed inside raster graphics (no ESC *rB before it)");
                return;
            }
            // Reached from kStart too: ESC E, form feed, ESC E is accepted as a blank page.
            phase_ = Phase::kEjected;
            ++pos_;
            return;
        }
        char text[64];
        std::snprintf(text, sizeof text, "stray byte %u (0x%02X) outside any command", byte, byte);
        fail(at, text);
    }

    void reset() {
        x_ = 0;
        y_ = paper_.homeY;
        rasterDpi_ = kDefaultRasterDpi;
        raster_ = false;
    }

    void escape() {
        const std::size_t start = pos_++;
        if (pos_ >= in_.size()) {
            fail(start, "escape sequence cut short by end of file");
            return;
        }
        const std::uint8_t c = in_[pos_++];
        if (c >= 48 && c <= 126) {
            if (c != 'E') {
                fail(start, std::string("unknown command ESC ") + static_cast<char>(c));
                return;
            }
            if (phase_ == Phase::kPage) {
                fail(start, "printer reset in the middle of the page");
                return;
            }
            // The opening reset stores false here, so it cannot pass for the closing one that run
            // asks for.
            resetAfterFormFeed_ = phase_ == Phase::kEjected;
            reset();
            return;
        }
        if (c < 33 || c > 47) {
            fail(start, "malformed escape sequence");
            return;
        }
        parameterised(start, static_cast<char>(c));
    }

    // ESC, the parameterised character, an optional group character, then value+parameter pairs
    // until an upper-case parameter.
    void parameterised(std::size_t start, char family) {
        char group = 0;
        if (pos_ < in_.size() && in_[pos_] >= 96 && in_[pos_] <= 126) {
            group = static_cast<char>(in_[pos_++]);
        }
        // In ESC *p100x200Y the x runs as X with 100 and the loop goes on; Y runs with 200 and
        // ends the sequence. Family and group hold for both.
        for (;;) {
            const std::size_t valueStart = pos_;
            const Value value = readValue();
            if (pos_ >= in_.size()) {
                fail(start, "escape sequence cut short by end of file");
                return;
            }
            const std::uint8_t c = in_[pos_++];
            if (c < 64 || c > 126) {
                fail(start, "malformed escape sequence");
                return;
            }
            const bool last = c <= 94;
            const char parameter = static_cast<char>(last ? c : c - 32);
            current_ = Command{start, family, group, parameter, valueStart, pos_ - 1};
            if (phase_ == Phase::kStart) {
                phase_ = Phase::kPage;
            }
            command(value);
            if (last || error_) {
                return;
            }
        }
    }

    // Without digits the value is an unsigned 0, as in ESC *rB. The sign is kept apart from the
    // number because +0Y leaves the cursor in place while 0Y moves it to the top margin.
    Value readValue() {
        Value value;
        bool negative = false;
        if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) {
            value.signed_ = true;
            negative = in_[pos_] == '-';
            ++pos_;
        }
        while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
            value.number = value.number * 10 + (in_[pos_++] - '0');
        }
        if (pos_ < in_.size() && in_[pos_] == '.') {
            ++pos_;
            double scale = 0.1;
            while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
                const int digit = in_[pos_++] - '0';
                value.number += digit * scale;
                scale /= 10;
                if (digit != 0) {
                    value.integral = false;
                }
            }
        }
        // Past any page size; keeps sums of moves finite.
        value.number = std::min(value.number, kFarOff * kFarOff);
        if (negative) {
            value.number = -value.number;
        }
        return value;
    }

    // The command as written, for messages: "ESC *p-125Y".
    std::string name() const {
        std::string text = "ESC ";
        text += current_.family;
        if (current_.group != 0) {
            text += current_.group;
        }
        // A value can be any length; the message stays one readable line.
        constexpr std::size_t kShownDigits = 16;
        const auto value =
            in_.subspan(current_.valueStart, current_.valueEnd - current_.valueStart);
        text.append(value.begin(), value.begin() + std::min(value.size(), kShownDigits));
        if (value.size() > kShownDigits) {
            text += "...";
        }
        text += current_.parameter;
        return text;
    }

    void command(const Value& value) {
        const std::size_t start = current_.start;
        const char group = current_.group;
        const char parameter = current_.parameter;
        if (current_.family == '&' && group == 'l' && parameter == 'A') {
            // The page's paper, which the caller chose the bitmap by (pagePaper).
            if (raster_) {
                fail(start, "page size " + name() + " inside raster graphics");
                return;
            }
            if (!value.integral || value.signed_ ||
                paperOfPageSize(static_cast<int>(value.number)) == nullptr) {
                fail(start, "page size " + name() + ": only 2 (Letter) and 26 (A4) are supported");
            }
            return;
        }
        if (current_.family != '*') {
            fail(start, "unknown command " + name());
            return;
        }
        if (group == 'p' && (parameter == 'X' || parameter == 'Y')) {
            if (raster_) {
                fail(start, "cursor move " + name() + " inside raster graphics");
                return;
            }
            // 150 units are 150 dots at 300 dpi and 300 dots at 600 dpi. Fractions stay in the
            // cursor until startRaster floors it, so a chain of relative moves does not gather
            // rounding errors.
            const double dots = value.number * dotsPerUnit_;
            if (parameter == 'X') {
                x_ = value.signed_ ? x_ + dots : dots;
            } else {
                // An absolute Y counts from the top margin but y_ from the top of the paper, so
                // the margin is added here. x_ stays relative to the logical page; startRaster
                // adds logicalLeft.
                y_ = value.signed_ ? y_ + dots : paper_.topMargin + dots;
            }
            return;
        }
        if (group == 't' && parameter == 'R') {
            if (value.number != 300 && value.number != 600) {
                fail(start, "raster resolution of " + formatNumber(value.number) +
                                " dpi: only 300 and 600 are supported");
                return;
            }
            if (value.number != paper_.resolution) {
                fail(start, "raster resolution of " + formatNumber(value.number) +
                                " dpi after the page's first at " +
                                std::to_string(paper_.resolution));
                return;
            }
            if (raster_) {
                fail(start, "raster resolution set inside raster graphics");
                return;
            }
            rasterDpi_ = paper_.resolution;
            return;
        }
        if (group == 'r' && parameter == 'A') {
            startRaster(start, value);
            return;
        }
        if (group == 'r' && (parameter == 'B' || parameter == 'C')) {
            if (value.number != 0) {
                fail(start, "unknown command " + name());
                return;
            }
            if (!raster_) {
                fail(start, "end of raster graphics (" + name() + ") without a start");
                return;
            }
            raster_ = false;
            // The cursor ends below the rows sent: a start at row 100 and 20 transfers leave y_ at
            // 120, from where a relative Y move counts. x_ is unchanged.
            y_ = rasterRow_;
            return;
        }
        if (group == 'b' && parameter == 'W') {
            transfer(start, value);
            return;
        }
        fail(start, "unknown command " + name());
    }

    void startRaster(std::size_t start, const Value& value) {
        if (value.signed_ || (value.number != 0 && value.number != 1)) {
            fail(start, "unknown command " + name() + " (raster start takes 0 or 1)");
            return;
        }
        if (raster_) {
            fail(start, "raster graphics started twice");
            return;
        }
        if (rasterDpi_ != paper_.resolution) {
            fail(start, "raster graphics at the default " + std::to_string(rasterDpi_) +
                            " dpi: only 300 and 600 are supported (no ESC *t300R before it)");
            return;
        }
        raster_ = true;
        // With 0 the lines begin at the logical page's left edge, with 1 at the cursor. Cursor
        // moves are refused while raster_ is set, so this column holds for the whole block.
        rasterLeft_ = toDot(paper_.logicalLeft + (value.number == 1 ? x_ : 0));
        rasterRow_ = toDot(y_);
    }

    void transfer(std::size_t start, const Value& value) {
        if (!raster_) {
            fail(start, "raster transfer outside raster graphics (no ESC *r1A before it)");
            return;
        }
        if (value.signed_ || !value.integral) {
            fail(start, "raster transfer with a bad byte count " + formatNumber(value.number));
            return;
        }
        // Comes before the cast to int and the product 8 * count, so both stay small whatever
        // number the page gives.
        if (value.number > maxTransferBytes_) {
            fail(start, "raster transfer of " + formatNumber(value.number) +
                            " bytes: more than the " + std::to_string(maxTransferBytes_) +
                            " that fit across the page");
            return;
        }
        const int count = static_cast<int>(value.number);
        // pos_ is already on the first data byte, just past the parameter letter, and never
        // exceeds the size, so the subtraction cannot wrap.
        if (in_.size() - pos_ < static_cast<std::size_t>(count)) {
            fail(start, "transfer of " + std::to_string(count) + " bytes cut short by end of file");
            return;
        }
        // A zero-byte transfer is a blank line: it paints nothing, skips the bounds check and
        // still moves down one row.
        if (count > 0) {
            // The last column, inclusive: 2 bytes from column 100 cover 100 to 115. paint leaves
            // the bounds to its caller, so they are checked here.
            const int right = rasterLeft_ + 8 * count - 1;
            if (rasterRow_ < 0 || rasterRow_ >= page_.height() || rasterLeft_ < 0 ||
                right >= page_.width()) {
                fail(start, "raster line at row " + std::to_string(rasterRow_) + ", columns " +
                                std::to_string(rasterLeft_) + ".." + std::to_string(right) +
                                ", falls outside the page");
                return;
            }
            page_.paint(rasterLeft_, rasterRow_, in_.subspan(pos_, count));
        }
        // Steps over the raster data, so that an ESC or form feed value among the dots is not read
        // as a command.
        pos_ += count;
        ++rasterRow_;
    }

    // Where a command lies in the input: its escape sequence starts at start, its value text is
    // [valueStart, valueEnd).
    struct Command {
        std::size_t start = 0;
        char family = 0;
        char group = 0;
        char parameter = 0;
        std::size_t valueStart = 0;
        std::size_t valueEnd = 0;
    };

    std::span<const std::uint8_t> in_;
    PageBitmap& page_;
    // Declared before dotsPerUnit_, maxTransferBytes_ and y_, whose initialisers read it; members
    // are initialised in this order.
    const Paper& paper_;
    double dotsPerUnit_;
    // 2400 * 300 / 300 / 8 = 300 bytes at 300 dpi, and 600 bytes at 600 dpi.
    int maxTransferBytes_;
    Command current_;
    std::size_t pos_ = 0;
    std::optional<PageError> error_;
    Phase phase_ = Phase::kStart;
    bool resetAfterFormFeed_ = false;

    // The cursor: x from the left edge of the logical page, y from the top of the paper.
    double x_ = 0;
    double y_;
    int rasterDpi_ = kDefaultRasterDpi;
    bool raster_ = false;
    int rasterLeft_ = 0;  // paper column of the first dot of each line
    int rasterRow_ = 0;   // paper row of the next line
};

}  // namespace

PageRequest pageRequest(std::span<const std::uint8_t> pcl) {
    // The set-up is what comes before the first raster transfer.
    PageRequest request;
    const auto number = [&](std::size_t at, std::size_t& end) {
        int value = 0;
        end = at;
        // The bound keeps value at 999999 or less, well within int. A longer number leaves end on
        // a digit, so neither the A nor the R test matches it.
        while (end < pcl.size() && pcl[end] >= '0' && pcl[end] <= '9' && value < 100000) {
            value = value * 10 + (pcl[end++] - '0');
        }
        return value;
    };
    for (std::size_t at = 0; at + 3 < pcl.size(); ++at) {
        if (pcl[at] != kEsc) {
            continue;
        }
        const char a = static_cast<char>(pcl[at + 1]);
        const char b = static_cast<char>(pcl[at + 2]);
        if (a == '*' && b == 'b') {
            // Raster data can hold any byte, ESC included, so a search past this point could take
            // dots for a command.
            break;
        }
        std::size_t end = 0;
        if (a == '&' && b == 'l') {
            const int value = number(at + 3, end);
            // The first supported size wins; an unsupported one gives null and leaves the place
            // open for a later one.
            if (end < pcl.size() && pcl[end] == 'A' && request.paper == nullptr) {
                request.paper = paperOfPageSize(value);
            }
        } else if (a == '*' && b == 't') {
            const int value = number(at + 3, end);
            // A later 300 does not lower this again; renderPage then refuses the command that
            // differs from the bitmap's resolution.
            if (end < pcl.size() && pcl[end] == 'R' && value == 600) {
                request.resolution = 600;
            }
        }
    }
    return request;
}

// After an error the bitmap keeps the rows painted before it, so the caller must not take it for a
// whole page.
std::optional<PageError> renderPage(std::span<const std::uint8_t> pcl, PageBitmap& page) {
    return PageRenderer(pcl, page).run();
}

}  // namespace pixtone::preview
