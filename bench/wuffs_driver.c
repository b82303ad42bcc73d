/* Wuffs' GIF decoder driven as its own documentation says: the image configuration, then the
 * configuration and the pixels of every frame, into an 8-bit indexed buffer of the screen's
 * size with its 1024-byte palette in front. */
#include "wuffs_driver.h"

#include <stdlib.h>
#include <string.h>

#include PIXTONE_WUFFS_INCLUDE

/* One driver serves many files in turn: wuffs_driver_new makes it with no buffers, each decode
   restarts the decoder and enlarges the buffers where a file needs more, and wuffs_driver_pixels
   then reads the result in place. The lengths are capacities, so after a large file they can
   exceed what the current width and height need. */
struct wuffs_driver {
    wuffs_gif__decoder* decoder;
    uint8_t* pixbuf; /* palette, then the frame */
    size_t pixbuf_len;
    uint8_t* workbuf;
    size_t workbuf_len;
    uint32_t width;
    uint32_t height;
};

wuffs_driver* wuffs_driver_new(void) {
    /* Zeroed memory gives NULL buffers of length 0, which reserve can grow and wuffs_driver_free
       can release even if nothing was decoded. */
    wuffs_driver* d = (wuffs_driver*)calloc(1, sizeof *d);
    if (d == NULL) {
        return NULL;
    }
    d->decoder = (wuffs_gif__decoder*)malloc(sizeof__wuffs_gif__decoder());
    if (d->decoder == NULL) {
        free(d);
        return NULL;
    }
    return d;
}

void wuffs_driver_free(wuffs_driver* d) {
    if (d != NULL) {
        free(d->decoder);
        free(d->pixbuf);
        free(d->workbuf);
        free(d);
    }
}

/* Grows a kept buffer; false when out of memory. */
static int reserve(uint8_t** buffer, size_t* len, size_t want) {
    if (*len >= want) {
        return 1;
    }
    /* On failure the old buffer and its length stay in the driver, which still owns them. On
       success the block may move, so pointers from wuffs_driver_pixels no longer hold. */
    uint8_t* grown = (uint8_t*)realloc(*buffer, want);
    if (grown == NULL) {
        return 0;
    }
    *buffer = grown;
    *len = want;
    return 1;
}

long wuffs_driver_decode(wuffs_driver* d, const uint8_t* gif, size_t size) {
    wuffs_base__status status =
        wuffs_gif__decoder__initialize(d->decoder, sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
                                       WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
    if (!wuffs_base__status__is_ok(&status)) {
        return -1;
    }
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)gif, size, true);

    wuffs_base__image_config config;
    status = wuffs_gif__decoder__decode_image_config(d->decoder, &config, &src);
    if (!wuffs_base__status__is_ok(&status)) {
        return -1;
    }
    d->width = wuffs_base__pixel_config__width(&config.pixcfg);
    d->height = wuffs_base__pixel_config__height(&config.pixcfg);
    wuffs_base__pixel_config__set(&config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, d->width, d->height);
    /* One byte per pixel: a 320 by 200 screen takes 64000 bytes, 65024 with the palette. */
    const size_t frame = (size_t)d->width * d->height;
    if (!reserve(&d->pixbuf, &d->pixbuf_len,
                 WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH + frame)) {
        return -1;
    }
    wuffs_base__pixel_buffer pb;
    status = wuffs_base__pixel_buffer__set_from_slice(
        &pb, &config.pixcfg, wuffs_base__make_slice_u8(d->pixbuf, d->pixbuf_len));
    if (!wuffs_base__status__is_ok(&status)) {
        return -1;
    }
    const uint64_t work = wuffs_gif__decoder__workbuf_len(d->decoder).max_incl;
    /* Asking for at least one byte keeps the work buffer from being NULL when the decoder needs
       none. */
    if (!reserve(&d->workbuf, &d->workbuf_len, work > 0 ? (size_t)work : 1)) {
        return -1;
    }

    long frames = 0;
    for (;;) {
        wuffs_base__frame_config fc;
        status = wuffs_gif__decoder__decode_frame_config(d->decoder, &fc, &src);
        /* This note is not an OK status, so it must be tested before the general check, or every
           complete file would return -1. */
        if (status.repr == wuffs_base__note__end_of_data) {
            return frames;
        }
        if (!wuffs_base__status__is_ok(&status)) {
            return -1;
        }
        /* All frames share one pixel buffer, so later frames write over earlier ones. */
        status = wuffs_gif__decoder__decode_frame(
            d->decoder, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
            wuffs_base__make_slice_u8(d->workbuf, d->workbuf_len), NULL);
        if (!wuffs_base__status__is_ok(&status)) {
            return -1;
        }
        ++frames;
    }
}

const uint8_t* wuffs_driver_pixels(const wuffs_driver* d, uint32_t* width, uint32_t* height) {
    *width = d->width;
    *height = d->height;
    /* Points into the driver's own buffer, past the palette; the caller must not free it. */
    return d->pixbuf + WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH;
}
