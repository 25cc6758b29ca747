#pragma once

#include "ImageReader.h"
#include "ImageWriter.h"
#include "RecordReader.h"
#include "RecordWriter.h"

#include <vector>

// An image as the decoder sends it, with the shared memory as a plain buffer.
struct TWire {
    std::vector<std::byte> record;
    std::vector<std::byte> pixels;
};
TWire EncodeToMemory(FIBITMAP* image);

// An image of the given layout with every kind of field set: palette, transparency table
// and background colour where it has a palette, ICC profile, resolution, tags of several
// models and types (one with a description, one holding zero bytes), and a thumbnail with
// a tag of its own.
TFreeImagePtr MakeRichImage(FREE_IMAGE_TYPE type, int bpp, int width, int height);
