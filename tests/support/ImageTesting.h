#pragma once

#include "FreeImagePtr.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

// A fresh folder, removed with its contents.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

std::vector<std::byte> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::span<const std::byte> bytes);

// An image of any type, filled with a pattern that differs in every row and sample, with
// a colourful palette when it has one.
TFreeImagePtr MakeImage(FREE_IMAGE_TYPE type, int width, int height, int bpp, unsigned redMask = 0,
                        unsigned greenMask = 0, unsigned blueMask = 0);
void AddTextTag(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key,
                const std::string& value);
// A text tag with its standard id, as writers that look tags up by id (TIFF's) need.
void AddAsciiTag(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key, WORD id,
                 const std::string& value);
// A minimal but well-formed RGB display profile.
void AddIccProfile(FIBITMAP* image);

// Fails the test unless both images agree in every field FreeImage keeps: type, size, depth,
// masks, info header, palette, transparency, background, resolution, ICC profile, pixels,
// every metadata tag of every model, and the thumbnail.
void ExpectSameImage(FIBITMAP* expected, FIBITMAP* actual);

// FreeImage_Save, but for a leak of FreeImage's own: its PSD writer loses a buffer on every
// save, which LeakSanitizer is told to overlook.
bool SaveImage(FIBITMAP* image, FREE_IMAGE_FORMAT format, const std::string& path, int flags);

// Every format this FreeImage lists as one it writes.
std::vector<FREE_IMAGE_FORMAT> WritableFormats();

// The bytes FreeImage writes for image in format; empty when it writes nothing.
std::vector<std::byte> SavedBytes(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags,
                                  const TTempDir& dir);
