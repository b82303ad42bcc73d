#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/printer_route.h"
#include "platform/signals.h"
#include "print/page_layout.h"

namespace pixtone {

class Console;

// Printer 0 could not be opened, or written to (its finish included); the run ends with the
// reason, in the words the message shows.
struct PrinterFailed {
    enum class Step { Open, Write };
    Step step;
    std::string reason;
};

// Every byte for printer 0 goes through here. Bytes are gathered and handed to the system a
// column at a time, or many columns at a time for a regular file; printer 0 is opened when the
// first byte is sent, and from then until it is finished a page is in progress (an ending signal
// waits for the end of the page). With noPrint set nothing is opened or sent. A printer that cannot
// be opened or written throws PrinterFailed; one that keeps the run waiting is named on standard
// error, once.
class PrinterPort final : public PrinterWatch {
public:
    // gif: the file being printed, which printer 0 must not be.
    PrinterPort(bool noPrint, PrinterRoute& route, Console& console, FileIdentity gif = {})
        : noPrint_(noPrint), route_(route), console_(console), gif_(gif) {}

    void sendBytes(const std::uint8_t* bytes, std::size_t count) {
        // Here, so that a noprint page of 6400 pieces costs no call per piece.
        if (noPrint_) {
            handedOver_ += count;
            return;
        }
        gather(bytes, count);
    }
    void sendBytes(std::string_view text) {
        sendBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    // The bytes of a column of the page, so that a regular file's writes take whole columns.
    void setColumnBytes(std::size_t bytes) { columnBytes_ = bytes; }
    // Gives the gathered bytes to the system now.
    void flush();
    // After each store column: the gathered bytes go to the system now where printer 0 can keep
    // the run waiting, so that it holds back no progress line; otherwise (a regular file) once
    // no further column fits, so that a page takes a few large writes.
    void endColumn() {
        if (!noPrint_) {
            endGatheredColumn();
        }
    }
    // The bytes that printer 0 has taken so far, or that were dropped under noPrint; after a
    // failed write, the ones it took before it failed.
    std::size_t handedOver() const { return handedOver_; }
    // After the last byte: hands everything over and lets printer 0 go.
    void finish();

    void waitingLong() override;

private:
    void gather(const std::uint8_t* bytes, std::size_t count);
    void endGatheredColumn();
    void open();
    [[noreturn]] static void fail(PrinterFailed::Step step, const PrinterOutcome& outcome);

    bool noPrint_;
    PrinterRoute& route_;
    Console& console_;
    FileIdentity gif_;
    bool opened_ = false;
    bool toldWaiting_ = false;
    std::optional<PageInProgress> page_;
    std::size_t used_ = 0;
    std::size_t columnBytes_ = page::kColumnBytes;
    std::size_t handedOver_ = 0;
    // Not cleared: only the used part is ever read.
    std::array<std::uint8_t, 64 * 1024> buffer_;
};

}  // namespace pixtone
