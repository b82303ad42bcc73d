/* A whole process that decodes GIF files with Wuffs as the benchmarks' yardstick does, for
 * timing beside whole runs of pixtone: reads each file named and decodes every frame. Exits 0
 * when every file was read through to its trailer. */
#include <stdio.h>
#include <stdlib.h>

#include "wuffs_driver.h"

static int decode_file(wuffs_driver* driver, const char* path) {
    FILE* in = fopen(path, "rb");
    if (in == NULL) {
        return 0;
    }
    size_t capacity = 1 << 16;
    size_t size = 0;
    uint8_t* bytes = (uint8_t*)malloc(capacity);
    for (;;) {
        if (bytes == NULL) {
            fclose(in);
            return 0;
        }
        size += fread(bytes + size, 1, capacity - size, in);
        if (size < capacity) {
            break;
        }
        capacity *= 2;
        bytes = (uint8_t*)realloc(bytes, capacity);
    }
    fclose(in);
    const long frames = wuffs_driver_decode(driver, bytes, size);
    free(bytes);
    return frames > 0;
}

int main(int argc, char** argv) {
    wuffs_driver* driver = wuffs_driver_new();
    if (driver == NULL || argc < 2) {
        return 2;
    }
    int ok = 1;
    for (int i = 1; i < argc; ++i) {
        ok = ok && decode_file(driver, argv[i]);
    }
    wuffs_driver_free(driver);
    return ok ? 0 : 1;
}
