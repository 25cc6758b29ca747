// Decoder process: what is special about Photoshop files.
#include "Homes.h"

const TFormatHooks PsdHooks{
    .maxPixelsPerByte = uint64_t{1} << 17,
    .cmykLoadFlag = PSD_CMYK,
};
