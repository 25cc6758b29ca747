// Decoder process: what is special about MNG and JNG files.
#include "Homes.h"

// FreeImage's loader gathers the chunks in memory, then decodes the image they hold.
const TFormatHooks MngHooks{
    .readsAllFirst = true,
};
