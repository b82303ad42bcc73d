#include "pcl_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "printer_connection.h"

namespace pixtone_app {

namespace {

constexpr const char* kLetter = "na_letter_8.5x11in";
constexpr const char* kA4 = "iso_a4_210x297mm";
// A quarter inch at the sides, a sixth at the top and bottom, in hundredths of millimetres:
// where a PCL laser printer puts no toner.
constexpr int kSideMargin = 635;
constexpr int kEndMargin = 423;
constexpr const char* kFrameAttribute = "pixtone-frame";

// The job's device, made ready for its bytes; false, with the reason in the job, when the
// printer cannot be reached.
bool ready(pappl_job_t* job, pappl_device_t* device) {
    PrinterConnection* connection = PrinterConnection::of(job, device);
    if (connection == nullptr) {
        return true;
    }
    if (!connection->problem().empty()) {
        papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
        papplJobSetMessage(job, "%s", connection->problem().c_str());
        return false;
    }
    connection->serve(job);
    return true;
}

// A PCL document is the printer's own language: it goes as it is.
bool printPcl(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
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

bool startRasterJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
    if (!ready(job, device)) {
        return false;
    }
    papplJobSetMessage(job, "raster pages are not printed yet");
    return false;
}

bool startRasterPage(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*, unsigned) {
    return false;
}

bool writeRasterLine(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*, unsigned,
                     const unsigned char*) {
    return false;
}

bool endRasterPage(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*, unsigned) {
    return true;
}

bool endRasterJob(pappl_job_t*, pappl_pr_options_t*, pappl_device_t*) {
    return true;
}

pappl_media_col_t media(const char* name) {
    pappl_media_col_t col{};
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

void describePclDriver(pappl_pr_driver_data_t& driver, ipp_t** attributes, void* data) {
    driver.extension = data;
    driver.printfile_cb = printPcl;
    driver.rstartjob_cb = startRasterJob;
    driver.rstartpage_cb = startRasterPage;
    driver.rwriteline_cb = writeRasterLine;
    driver.rendpage_cb = endRasterPage;
    driver.rendjob_cb = endRasterJob;
    driver.format = "application/vnd.hp-pcl";
    std::strncpy(driver.make_and_model, "pixtone PCL halftone", sizeof driver.make_and_model - 1);
    driver.ppm = 8;
    driver.kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO;
    driver.color_supported = PAPPL_COLOR_MODE_MONOCHROME;
    driver.color_default = PAPPL_COLOR_MODE_MONOCHROME;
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
