/*
 * Turns a job's IPP attributes into text by the type of their value, and reads the number of
 * copies. A lookup of media tries the job's media-col first; texts built along the way are stored
 * in the object, so that plain pointers can be handed out.
 */
#include "job_attributes.h"

#include <string>

namespace pixtone_app {

namespace {

// The PWG name of the media-col's size: its media-size-name, else the size its dimensions name.
std::string mediaColName(ipp_attribute_t* mediaCol) {
    ipp_t* col = ippGetCollection(mediaCol, 0);
    if (ipp_attribute_t* name = ippFindAttribute(col, "media-size-name", IPP_TAG_ZERO)) {
        if (const char* text = ippGetString(name, 0, nullptr)) {
            return text;
        }
    }
    ipp_t* size =
        ippGetCollection(ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION), 0);
    ipp_attribute_t* x = ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER);
    ipp_attribute_t* y = ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER);
    // Dimensions are in hundredths of millimetres: 21590 by 27940 gives na_letter_8.5x11in.
    if (x != nullptr && y != nullptr) {
        if (pwg_media_t* media = pwgMediaForSize(ippGetInteger(x, 0), ippGetInteger(y, 0))) {
            return media->pwg;
        }
    }
    return {};
}

}  // namespace

// A list never moves its elements, so earlier pointers survive later calls; a vector could move
// short texts, whose characters may sit inside the string object. The pointers last as long as
// this JobAttributes.
const char* JobAttributes::keep(std::string text) {
    kept_.push_back(std::move(text));
    return kept_.back().c_str();
}

const char* JobAttributes::operator()(std::string_view name) {
    const std::string key(name);
    if (key == "media") {
        if (ipp_attribute_t* col = papplJobGetAttribute(job_, "media-col")) {
            // A media-col that yields no name falls through to the plain media attribute.
            std::string size = mediaColName(col);
            if (!size.empty()) {
                return keep(size);
            }
        }
    }
    ipp_attribute_t* attr = papplJobGetAttribute(job_, key.c_str());
    if (attr == nullptr) {
        return nullptr;
    }
    switch (ippGetValueTag(attr)) {
        case IPP_TAG_INTEGER:
        case IPP_TAG_ENUM:
            return keep(std::to_string(ippGetInteger(attr, 0)));
        case IPP_TAG_BOOLEAN:
            return ippGetBoolean(attr, 0) ? "true" : "false";
        case IPP_TAG_RESOLUTION: {
            int y = 0;
            ipp_res_t units = IPP_RES_PER_INCH;
            const int x = ippGetResolution(attr, 0, &y, &units);
            // 600 by 600 per inch becomes 600x600dpi.
            return keep(std::to_string(x) + "x" + std::to_string(y) +
                        (units == IPP_RES_PER_INCH ? "dpi" : "dpcm"));
        }
        default: {
            const char* text = ippGetString(attr, 0, nullptr);
            return text != nullptr ? keep(text) : nullptr;
        }
    }
}

int JobAttributes::copies() const {
    ipp_attribute_t* attr = papplJobGetAttribute(job_, "copies");
    // A missing count, zero or a negative one all mean one copy.
    const int copies = attr != nullptr ? ippGetInteger(attr, 0) : 1;
    return copies >= 1 ? copies : 1;
}

}  // namespace pixtone_app
