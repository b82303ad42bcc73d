#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pixtone {

// Printer 0: where the page's bytes go. The print job opens it when the first byte is sent and
// hands it whole columns; every byte is delivered once, in order, unchanged. Both operations
// return 0 or the system's error number.
class PrinterDevice {
public:
    virtual ~PrinterDevice() = default;
    virtual const std::string& name() const = 0;
    virtual int open() = 0;
    virtual int write(const std::uint8_t* bytes, std::size_t count) = 0;
};

// The device or file named by PIXTONE_PRINTER, else the first parallel port.
std::string printerZeroPath();

// A printer reached through a path: a device or FIFO is opened as it is, a regular file is
// created or truncated.
class PrinterPath final : public PrinterDevice {
public:
    explicit PrinterPath(std::string path) : path_(std::move(path)) {}
    ~PrinterPath() override;
    PrinterPath(const PrinterPath&) = delete;
    PrinterPath& operator=(const PrinterPath&) = delete;

    const std::string& name() const override { return path_; }
    int open() override;
    int write(const std::uint8_t* bytes, std::size_t count) override;

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace pixtone
