#pragma once

#include <gtest/gtest.h>

#include <png.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/printer_app_server.h"
#include "support/private_spooler.h"

namespace testing_support {

// A test with a printer application of its own and one printer, kPrinter, whose device is a
// TCP listener of the test's; everything in a temporary folder, removed at the end.
class PrinterAppTest : public testing::Test {
protected:
    static constexpr const char* kPrinter = "laser";

    void SetUp() override {
        std::string pattern = testing::TempDir() + "printer_app_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
        printer_ = std::make_unique<LoopbackPrinter>(std::chrono::seconds(600));
        ASSERT_EQ(printer_->error(), "");
        server_ = std::make_unique<PrinterAppServer>(PIXTONE_PRINTER_APP_BIN, work_ / "home");
        ASSERT_EQ(server_->error(), "");
        ASSERT_EQ(server_->addPrinter(kPrinter, printer_->uri()), "");
    }
    void TearDown() override {
        if (HasFailure() && server_) {
            std::cerr << "the server's log:\n" << server_->log();
        }
        server_.reset();
        printer_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
    }
    std::string nextDocument() {
        auto document = printer_->nextDocument(std::chrono::seconds(120));
        EXPECT_TRUE(document) << "nothing reached the printer";
        return document.value_or("");
    }

    // A grey PNG of the test's own, a byte a pixel, row by row; its path, or empty on failure.
    std::string writeGreyPng(const std::string& name, const std::vector<std::uint8_t>& grey,
                             int width) const {
        const std::string path = (work_ / name).string();
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(grey.size() / static_cast<std::size_t>(width));
        image.format = PNG_FORMAT_GRAY;
        const bool written =
            png_image_write_to_file(&image, path.c_str(), 0, grey.data(), width, nullptr) != 0;
        return written ? path : std::string();
    }

    std::filesystem::path work_;
    std::unique_ptr<LoopbackPrinter> printer_;
    std::unique_ptr<PrinterAppServer> server_;
};

}  // namespace testing_support
