// Decoder process: what is special about JPEG 2000 files, codestreams (J2K) and JP2 alike.
#include "Homes.h"

// OpenJPEG reads the whole codestream, then decodes it: most of an open's time comes after
// the last byte is read.
const TFormatHooks Jpeg2000Hooks{
    .readsAllFirst = true,
};
