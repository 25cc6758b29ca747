// Decoder process: the formats whose pixels are stored as they are or run-length coded (the
// PNM family, TGA, PCX, HDR, RAS, CUT and PCD): a file can claim no more pixels than its
// bytes could carry.
#include "Homes.h"

const TFormatHooks PlainHooks{
    .maxPixelsPerByte = uint64_t{1} << 17,
};
