// Writes the seed corpus of the wire fuzzer: a few small images, each as the decoder would
// send it. Usage: make_wire_corpus FOLDER
#include "FuzzInput.h"
#include "ImageTesting.h"
#include "WireTesting.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const struct {
        const char* name;
        TFreeImagePtr image;
    } seeds[] = {
        {"palette8-all-fields", MakeRichImage(FIT_BITMAP, 8, 6, 5)},
        {"bitmap1", MakeRichImage(FIT_BITMAP, 1, 9, 3)},
        {"bitmap16-565", MakeRichImage(FIT_BITMAP, 16, 3, 2)},
        {"rgbaf", MakeRichImage(FIT_RGBAF, 128, 2, 2)},
        {"complex", MakeRichImage(FIT_COMPLEX, 128, 2, 1)},
    };
    for (const auto& seed : seeds) {
        const TWire wire = EncodeToMemory(seed.image.get());
        WriteFileBytes(std::string(argv[1]) + "/" + seed.name,
                       JoinFuzzInput(wire.record, wire.pixels));
    }
    return 0;
}
