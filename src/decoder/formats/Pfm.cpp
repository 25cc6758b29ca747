// Decoder process: what is special about PFM files; trusts none of the file.
#include "Homes.h"

namespace {

// A PFM file stores its bottom row first, as netpbm and ImageMagick read it, and FreeImage's
// loader takes that row for the top one: its rows are turned back over.
void TurnRowsOver(TFreeImagePtr& loaded, const TFileBytes&) {
    if (FreeImage_HasPixels(loaded.get()))
        FreeImage_FlipVertical(loaded.get());
}

} // namespace

const TFormatHooks PfmHooks{
    // Stored as they are, four bytes a sample.
    .maxPixelsPerByte = uint64_t{1} << 17,
    .mendPixels = TurnRowsOver,
};
