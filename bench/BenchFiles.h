/*
 * Makes synthetic pictures for timing image loading and returns their paths. A TBenchFile value
 * picks a row of Recipes; BenchFile allocates an image of that row's size and type, fills it pixel
 * by pixel from Sample and saves it through FreeImage. Sample depends on its arguments alone, so a
 * picture made again has the same pixels.
 */
#pragma once

// The pictures the benchmarks open, made once and kept beside the benchmarks: the largest
// takes a while to write.

#include <FreeImage.h>

#include <filesystem>
#include <string>

// The values index Recipes, so a new kind needs its row at the same position there.
enum TBenchFile { PhotoJpeg = 0, RgbaPng = 1, Rgb16Tiff = 2, TinyPng = 3, HugePng = 4 };

struct TFileRecipe {
    const char* name;
    FREE_IMAGE_FORMAT format;
    FREE_IMAGE_TYPE type;
    int width, height, bpp;
    int flags;
};

inline const TFileRecipe Recipes[] = {
    {"photo-6000x4000.jpg", FIF_JPEG, FIT_BITMAP, 6000, 4000, 24, JPEG_QUALITYGOOD},
    {"rgba-4096.png", FIF_PNG, FIT_BITMAP, 4096, 4096, 32, PNG_DEFAULT},
    {"rgb16-8000.tif", FIF_TIFF, FIT_RGB16, 8000, 8000, 48, TIFF_DEFAULT},
    {"tiny-64.png", FIF_PNG, FIT_BITMAP, 64, 64, 32, PNG_DEFAULT},
    {"huge-20000.png", FIF_PNG, FIT_BITMAP, 20000, 20000, 24, PNG_Z_BEST_SPEED},
};

// A photo-like picture: gradients under fine noise, which compresses as photos do.
inline unsigned Sample(int x, int y, int channel, int width, int height) {
    unsigned hash = (x * 73856093u) ^ (y * 19349663u) ^ (channel * 83492791u);
    hash ^= hash >> 13;
    hash *= 0x5bd1e995u;
    hash ^= hash >> 15;
    // Each gradient stays below 200: at width 6000, x = 3000 gives 100 and x = 5999 gives 199.
    // With noise of 0 to 31 the sum is at most 230, which fits a byte.
    const unsigned base = channel == 0   ? x * 200u / width
                          : channel == 1 ? y * 200u / height
                                         : (x + y) * 100u / (width + height) * 2;
    return base + (hash & 31);
}

// The files, made once and kept beside the benchmarks: the largest takes a while to write.
inline std::string BenchFile(TBenchFile kind) {
    const TFileRecipe& recipe = Recipes[kind];
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "files";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / recipe.name).string();
    // Only existence is checked, so a changed recipe takes effect once its name changes or the old
    // file is deleted.
    if (std::filesystem::exists(path))
        return path;
    FIBITMAP* image = FreeImage_AllocateT(recipe.type, recipe.width, recipe.height, recipe.bpp);
    for (int y = 0; y < recipe.height; ++y) {
        BYTE* row = FreeImage_GetScanLine(image, y);
        for (int x = 0; x < recipe.width; ++x) {
            if (recipe.type == FIT_RGB16) {
                auto* pixel = reinterpret_cast<FIRGB16*>(row) + x;
                // At most 230 * 250 = 57500, within a WORD's 65535.
                pixel->red = static_cast<WORD>(Sample(x, y, 0, recipe.width, recipe.height) * 250);
                pixel->green =
                    static_cast<WORD>(Sample(x, y, 1, recipe.width, recipe.height) * 250);
                pixel->blue = static_cast<WORD>(Sample(x, y, 2, recipe.width, recipe.height) * 250);
                continue;
            }
            BYTE* pixel = row + x * recipe.bpp / 8;
            pixel[FI_RGBA_RED] = static_cast<BYTE>(Sample(x, y, 0, recipe.width, recipe.height));
            pixel[FI_RGBA_GREEN] = static_cast<BYTE>(Sample(x, y, 1, recipe.width, recipe.height));
            pixel[FI_RGBA_BLUE] = static_cast<BYTE>(Sample(x, y, 2, recipe.width, recipe.height));
            // Alpha falls from 255 at the left edge to 192 at the right.
            if (recipe.bpp == 32)
                pixel[FI_RGBA_ALPHA] = static_cast<BYTE>(255 - x * 64 / recipe.width);
        }
    }
    // An interrupted save leaves only the .part file, so the exists check above never finds a
    // half-written picture.
    const std::string partial = path + ".part";
    const bool saved = FreeImage_Save(recipe.format, image, partial.c_str(), recipe.flags);
    FreeImage_Unload(image);
    if (saved)
        std::filesystem::rename(partial, path);
    return saved ? path : std::string();
}
