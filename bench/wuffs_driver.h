/* A yardstick for the decoder: Wuffs' GIF decoder writing every frame of a file into one 8-bit
 * frame buffer of the screen's size. Built only for the benchmarks, and only when the build is
 * given Wuffs' source; nothing of the program includes this. */
#ifndef PIXTONE_BENCH_WUFFS_DRIVER_H
#define PIXTONE_BENCH_WUFFS_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wuffs_driver wuffs_driver;

/* NULL when out of memory. The decoder and the buffers are kept from one file to the next. */
wuffs_driver* wuffs_driver_new(void);
void wuffs_driver_free(wuffs_driver* driver);

/* Decodes every frame of the file; the number of frames, or -1 when the file is not read
 * through to its trailer. */
long wuffs_driver_decode(wuffs_driver* driver, const uint8_t* gif, size_t size);

/* The frame buffer after a decode: width * height colour indices, row by row. */
const uint8_t* wuffs_driver_pixels(const wuffs_driver* driver, uint32_t* width, uint32_t* height);

#ifdef __cplusplus
}
#endif

#endif
