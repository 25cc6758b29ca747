// Every process that holds FreeImage images: their one owner.
#pragma once

#include <FreeImage.h>
#include <memory>

// Sole owner of a FreeImage image; releases it with FreeImage_Unload.
struct TFreeImageDeleter {
    void operator()(FIBITMAP* image) const { FreeImage_Unload(image); }
};
using TFreeImagePtr = std::unique_ptr<FIBITMAP, TFreeImageDeleter>;
