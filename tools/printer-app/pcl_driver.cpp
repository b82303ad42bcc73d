/*
 * Connects PCL printing to PAPPL: describePclDriver fills in the capabilities and callbacks, and
 * the callbacks carry a job to the device. printPcl copies a spooled file through unchanged, while
 * a raster job lives in a RasterJob that startRasterJob creates, the page and line callbacks feed
 * and endRasterJob deletes. Both routes first enter the JobGate found through the driver's
 * extension pointer, then check the connection, and hold the pass while they print.
 */
#include "pcl_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "print/byte_sink.h"
#include "print/grey_raster_page.h"
#include "print/paper.h"
#include "printer_connection.h"

namespace pixtone_app {

namespace {

constexpr const char* kLetter = "na_letter_8.5x11in";
constexpr const char* kA4 = "iso_a4_210x297mm";
// A quarter inch at the sides, a sixth at the top and bottom, in hundredths of millimetres:
// where a PCL laser printer puts no toner.
constexpr int kSideMargin = 635;
// A sixth of an inch is 25.4 / 6 = 4.233 mm, cut to 423; the quarter inch is exactly 6.35 mm.
constexpr int kEndMargin = 423;
constexpr const char* kFrameAttribute = "pixtone-frame";

}  // namespace

// Relies on describePclDriver having stored the gate in extension: the cast is unchecked, so
// nothing else may be put there.
JobGate& gateOf(pappl_job_t* job) {
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
    return *static_cast<JobGate*>(driver.extension);
}

bool ready(pappl_job_t* job, pappl_device_t* device) {
    PrinterConnection* connection = PrinterConnection::of(job, device);
    return connection == nullptr || connection->serve(job);
}

namespace {

// A PCL document is the printer's own language: it goes as it is.
bool printPcl(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    // The pass lives to the end of the function, so the printer's next job waits until the flush
    // below is done. An empty pass reports success, as an earlier start has taken the job.
    const JobGate::Pass pass = gateOf(job).enter(job);
    if (!pass) {
        return true;
    }
    if (!ready(job, device)) {
        return false;
    }
    const int fd = open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        papplJobSetMessage(job, "cannot read the spooled file: %s", std::strerror(errno));
        return false;
    }
    char buffer[65536];
    bool sent = true;
    // read() gives 0 at the end of the file. After EINTR sent stays true and the loop reads again;
    // another error, a cancelled job or a short write makes it false and ends the loop. The return
    // below still counts a cancelled job as a success.
    for (ssize_t n; sent && (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            sent = errno == EINTR;
            continue;
        }
        sent = !papplJobIsCanceled(job) && papplDeviceWrite(device, buffer, n) == n;
    }
    close(fd);
    papplDeviceFlush(device);
    return sent || papplJobIsCanceled(job);
}

// The page's bytes onto the job's device; once a write fails the rest are dropped.
class DeviceSink final : public pixtone::ByteSink {
public:
    explicit DeviceSink(pappl_device_t* device) : device_(device) {}
    using pixtone::ByteSink::write;
    // A short write counts as failed too. Nothing is returned here, so RasterJob asks failed()
    // after each line and page.
    void write(const std::uint8_t* bytes, std::size_t count) override {
        if (!failed_ && papplDeviceWrite(device_, bytes, count) != static_cast<ssize_t>(count)) {
            failed_ = true;
        }
    }
    bool failed() const { return failed_; }

private:
    pappl_device_t* device_;
    bool failed_ = false;
};

// A raster job's state, kept as the job's data from its start to its end: its pages one at a
// time, in pixtone's cells.
class RasterJob {
public:
    // A job begun already (pass empty) goes through again with nothing printed.
    RasterJob(pappl_device_t* device, JobGate::Pass pass) : sink_(device), pass_(std::move(pass)) {}

    // False, with the reason in the job, for a page that is not 8-bit grey at 300 or 600 dpi.
    bool startPage(pappl_job_t* job, const pappl_pr_options_t& options) {
        if (!pass_) {
            return true;
        }
        const auto& header = options.header;
        const int resolution = static_cast<int>(header.HWResolution[0]);
        if (header.cupsBitsPerPixel != 8 || header.cupsNumColors != 1 ||
            (resolution != 300 && resolution != 600) ||
            header.HWResolution[1] != header.HWResolution[0]) {
            papplJobSetMessage(job, "raster pages must be 8-bit grey at 300 or 600 dpi");
            return false;
        }
        // Any size other than A4 is laid out as letter, the other medium the driver offers.
        const pixtone::Paper* paper =
            pixtone::paperNamed(std::strcmp(options.media.size_name, kA4) == 0 ? "a4" : "letter");
        page_.emplace(*paper, resolution, sink_);
        width_ = header.cupsWidth;
        next_ = 0;
        white_.assign(width_, 255);
        return true;
    }
    // Line y of the sheet; lines the raster skipped are white paper.
    bool line(unsigned y, const unsigned char* grey) {
        if (!pass_) {
            return true;
        }
        if (!page_) {
            return false;
        }
        // With next_ at 0 and a first call for y = 3, rows 0 to 2 go out white, then row 3, and
        // next_ becomes 4. Lines must come in rising order: the position comes from the count of
        // rows sent, not from y itself.
        for (; next_ < y; ++next_) {
            page_->line(white_.data(), white_.size());
        }
        page_->line(grey, width_);
        ++next_;
        return !sink_.failed();
    }
    bool endPage(pappl_job_t* job) {
        if (!pass_) {
            return true;
        }
        if (!page_) {
            return false;
        }
        if (papplJobIsCanceled(job)) {
            page_->cancel();
        } else {
            page_->finish();
        }
        page_.reset();
        return !sink_.failed();
    }

private:
    // Members are destroyed in reverse order, so a page_ left open goes first, while the pass is
    // still held and the sink it was given still exists. Keep sink_ and pass_ above page_.
    DeviceSink sink_;
    JobGate::Pass pass_;
    std::optional<pixtone::GreyRasterPage> page_;
    unsigned width_ = 0;
    unsigned next_ = 0;
    std::vector<std::uint8_t> white_;
};

RasterJob* rasterJob(pappl_job_t* job) {
    return static_cast<RasterJob*>(papplJobGetData(job));
}

bool startRasterJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    JobGate::Pass pass = gateOf(job).enter(job);
    // An empty pass skips the connection check, as nothing will be sent. When the connection is
    // not ready, returning releases the pass and no state is set.
    if (pass && !ready(job, device)) {
        return false;
    }
    papplJobSetData(job, new RasterJob(device, std::move(pass)));
    return true;
}

// PAPPL may go on calling after a callback failed: a job that never started has no state.
bool startRasterPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
    RasterJob* raster = rasterJob(job);
    return raster != nullptr && raster->startPage(job, *options);
}

bool writeRasterLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y,
                     const unsigned char* line) {
    RasterJob* raster = rasterJob(job);
    return raster != nullptr && raster->line(y, line);
}

bool endRasterPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device, unsigned) {
    RasterJob* raster = rasterJob(job);
    const bool sent = raster != nullptr && raster->endPage(job);
    papplDeviceFlush(device);
    return sent;
}

bool endRasterJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    // Deleting the state releases the pass and lets the printer's next job in. The pass is a
    // std::mutex lock, so this must run on the thread that ran startRasterJob.
    delete rasterJob(job);
    papplJobSetData(job, nullptr);
    return true;
}

pappl_media_col_t media(const char* name) {
    pappl_media_col_t col{};
    // The name must be one libcups knows, as the result is used at once. Its sizes are in
    // hundredths of millimetres, like the margins.
    const pwg_media_t* size = pwgMediaForPWG(name);
    col.size_width = size->width;
    col.size_length = size->length;
    col.left_margin = col.right_margin = kSideMargin;
    col.top_margin = col.bottom_margin = kEndMargin;
    std::strncpy(col.size_name, name, sizeof col.size_name - 1);
    std::strncpy(col.source, "main", sizeof col.source - 1);
    std::strncpy(col.type, "stationery", sizeof col.type - 1);
    return col;
}

}  // namespace

void describePclDriver(pappl_pr_driver_data_t& driver, ipp_t** attributes, JobGate& gate) {
    // Only the address is kept, so gate must outlive the printers that use this driver.
    driver.extension = &gate;
    driver.printfile_cb = printPcl;
    driver.rstartjob_cb = startRasterJob;
    driver.rstartpage_cb = startRasterPage;
    driver.rwriteline_cb = writeRasterLine;
    driver.rendpage_cb = endRasterPage;
    driver.rendjob_cb = endRasterJob;
    driver.format = kPclFormat;
    std::strncpy(driver.make_and_model, "pixtone PCL halftone", sizeof driver.make_and_model - 1);
    driver.ppm = 8;
    driver.kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO;
    driver.color_supported = PAPPL_COLOR_MODE_MONOCHROME;
    driver.color_default = PAPPL_COLOR_MODE_MONOCHROME;
    // startPage() turns down anything but 8-bit grey at the two resolutions below, so change them
    // together.
    driver.raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    driver.force_raster_type = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    driver.quality_default = IPP_QUALITY_NORMAL;
    driver.scaling_default = PAPPL_SCALING_AUTO;
    driver.orient_default = IPP_ORIENT_NONE;
    driver.sides_supported = PAPPL_SIDES_ONE_SIDED;
    driver.sides_default = PAPPL_SIDES_ONE_SIDED;
    driver.num_resolution = 2;
    driver.x_resolution[0] = driver.y_resolution[0] = 300;
    driver.x_resolution[1] = driver.y_resolution[1] = 600;
    driver.x_default = driver.y_default = 300;
    driver.left_right = kSideMargin;
    driver.bottom_top = kEndMargin;
    driver.num_media = 2;
    driver.media[0] = kLetter;
    driver.media[1] = kA4;
    driver.media_default = media(kLetter);
    driver.media_ready[0] = media(kLetter);
    driver.num_source = 1;
    driver.source[0] = "main";
    driver.num_type = 1;
    driver.type[0] = "stationery";
    driver.num_vendor = 1;
    driver.vendor[0] = kFrameAttribute;

    // pixtone-frame: which image of an animation --fit prints, counted from 1.
    *attributes = ippNew();
    ippAddRange(*attributes, IPP_TAG_PRINTER, "pixtone-frame-supported", 1, 65535);
    ippAddOutOfBand(*attributes, IPP_TAG_PRINTER, IPP_TAG_NOVALUE, "pixtone-frame-default");
}

}  // namespace pixtone_app
