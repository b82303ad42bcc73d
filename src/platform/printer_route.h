#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_identity.h"
#include "platform/signals.h"

namespace pixtone {

// How long an open of printer 0 or a write to it waits before the run says that it is waiting.
inline constexpr int kPrinterPatienceMs = 5000;
// A call that waits on a FIFO or a device is interrupted this often once it has waited
// kPrinterPatienceMs, until the watch has been told.
inline constexpr int kPrinterWakeUpEveryMs = 100;

// Told by a printer operation that has waited kPrinterPatienceMs and goes on waiting.
class PrinterWatch {
public:
    virtual ~PrinterWatch() = default;
    virtual void waitingLong() = 0;
};

// The outcome of a printer operation: done, or failed for a reason in the words the message
// shows (the system's text, the resolver's, or the program's own).
struct PrinterOutcome {
    std::string failure;        // empty: done
    std::size_t delivered = 0;  // of a failed write: the bytes the printer took before it failed
    bool done() const { return failure.empty(); }
    static PrinterOutcome systemError(int error);
};

// The way to printer 0: where the page's bytes go, chosen by the printer's name (a path,
// standard output or a network printer). The printer port opens it when the first byte is sent,
// hands it whole columns, and finishes it after the last byte; every byte is delivered once, in
// order, unchanged. An operation that has to wait waits as long as the printer takes, telling
// the watch once it has waited long; a signal ends such a wait only by ending the run.
class PrinterRoute {
public:
    virtual ~PrinterRoute() = default;
    virtual const std::string& name() const = 0;
    // gif: the file being printed, which printer 0 must not be.
    virtual PrinterOutcome open(const FileIdentity& gif, PrinterWatch& watch) = 0;
    virtual PrinterOutcome write(const std::uint8_t* bytes, std::size_t count,
                                 PrinterWatch& watch) = 0;
    // After the last byte: every byte handed over to the printer, and printer 0 let go.
    virtual PrinterOutcome finish(PrinterWatch&) { return {}; }
    // Whether a write, once open, can keep the run waiting (false for a regular file).
    virtual bool writesMayWait() const { return true; }
};

inline constexpr const char* kDefaultPrinter = "/dev/lp0";  // the first parallel port
inline constexpr const char* kStandardOutputPrinter = "-";
inline constexpr const char* kSocketPrinterPrefix = "socket://";

// PIXTONE_PRINTER's value; the first parallel port when it is unset or empty. Takes no memory.
const char* printerZeroName();
// The route to printer 0 that its name says: "-" is standard output, "socket://HOST[:PORT]" the raw
// port of a network printer, anything else a path. Messages show the name as given.
// closedAtStart: which of standard input, output and error the process was started with closed
// (and has put /dev/null in their place), so that a page sent to one would be lost.
std::unique_ptr<PrinterRoute> printerRouteFor(const std::string& name,
                                              const std::array<bool, 3>& closedAtStart);

// A printer reached through a path. A device or FIFO is opened as it is, but never the terminal
// the user reads (that of standard output or standard error, or the controlling terminal). Only a
// name that does not lead into /dev (its links followed, a dangling final one too) may be
// created, as a regular file; an existing regular file is emptied, after it has been found not
// to be the GIF. A path to a standard stream that was closed at the start is refused.
class PathRoute final : public PrinterRoute {
public:
    explicit PathRoute(std::string path, const std::array<bool, 3>& closedAtStart = {})
        : path_(std::move(path)), closedAtStart_(closedAtStart) {}
    ~PathRoute() override;
    PathRoute(const PathRoute&) = delete;
    PathRoute& operator=(const PathRoute&) = delete;

    const std::string& name() const override { return path_; }
    PrinterOutcome open(const FileIdentity& gif, PrinterWatch& watch) override;
    PrinterOutcome write(const std::uint8_t* bytes, std::size_t count,
                         PrinterWatch& watch) override;
    PrinterOutcome finish(PrinterWatch& watch) override;
    bool writesMayWait() const override { return mayWait_; }

private:
    std::string path_;
    std::array<bool, 3> closedAtStart_;
    int fd_ = -1;
    bool mayWait_ = false;  // not a regular file: a write can wait for the reader or device
    WaitWakeupSeries wakeUps_{kPrinterPatienceMs, kPrinterWakeUpEveryMs};
};

// The page on standard output, for a pipe into a spooler or a file; never a terminal, nor a
// standard output that was closed when the process started.
class StandardOutputRoute final : public PrinterRoute {
public:
    explicit StandardOutputRoute(bool closedAtStart) : closedAtStart_(closedAtStart) {}
    const std::string& name() const override { return name_; }
    PrinterOutcome open(const FileIdentity& gif, PrinterWatch& watch) override;
    PrinterOutcome write(const std::uint8_t* bytes, std::size_t count,
                         PrinterWatch& watch) override;
    PrinterOutcome finish(PrinterWatch&) override {
        wakeUps_.stop();
        return {};
    }

private:
    std::string name_ = kStandardOutputPrinter;
    bool closedAtStart_;
    bool mayWait_ = false;
    WaitWakeupSeries wakeUps_{kPrinterPatienceMs, kPrinterWakeUpEveryMs};
};

// The raw TCP port of a network printer (AppSocket/JetDirect): "socket://HOST[:PORT]", HOST a
// name, an IPv4 address or an [IPv6] address, PORT 9100 when not given. Connected when the first
// byte is sent, within 30 s. finish shuts down the sending side and waits until the printer has
// acknowledged every byte, so that a completed run has handed over the whole page.
class SocketRoute final : public PrinterRoute {
public:
    explicit SocketRoute(std::string name) : name_(std::move(name)) {}
    ~SocketRoute() override;
    SocketRoute(const SocketRoute&) = delete;
    SocketRoute& operator=(const SocketRoute&) = delete;

    const std::string& name() const override { return name_; }
    PrinterOutcome open(const FileIdentity& gif, PrinterWatch& watch) override;
    PrinterOutcome write(const std::uint8_t* bytes, std::size_t count,
                         PrinterWatch& watch) override;
    PrinterOutcome finish(PrinterWatch& watch) override;

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace pixtone
