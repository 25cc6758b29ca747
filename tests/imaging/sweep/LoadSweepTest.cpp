// Every format FreeImage writes, in every image type and depth it accepts, plain and with
// metadata: the program's own load (TFreeBitmap::LoadFromFile, through the decoder process)
// must give the same image as FreeImage_Load in this process, and each ask of a request
// beyond FreeImage's flags must change only what it says it changes. DecoderRoundTripTest
// checks chosen cases in depth; this one covers what FreeImage itself says it writes.
#include "FreeBitmap.h"
#include "ImageTesting.h"
#include "ProfileCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TSweepLayout {
    FREE_IMAGE_TYPE type;
    int bpp;
};

const TSweepLayout Layouts[] = {
    {FIT_BITMAP, 1},  {FIT_BITMAP, 4},  {FIT_BITMAP, 8},    {FIT_BITMAP, 16}, {FIT_BITMAP, 24},
    {FIT_BITMAP, 32}, {FIT_UINT16, 16}, {FIT_INT16, 16},    {FIT_UINT32, 32}, {FIT_INT32, 32},
    {FIT_FLOAT, 32},  {FIT_DOUBLE, 64}, {FIT_COMPLEX, 128}, {FIT_RGB16, 48},  {FIT_RGBA16, 64},
    {FIT_RGBF, 96},   {FIT_RGBAF, 128},
};

// What the formats that keep metadata keep: each a part of the transfer to go wrong.
void AddMetadata(FIBITMAP* image, FREE_IMAGE_FORMAT format) {
    AddTextTag(image, FIMD_COMMENTS, "Comment", "load sweep");
    AddAsciiTag(image, FIMD_EXIF_MAIN, "Artist", 0x013B, "Load Sweep");
    AddAsciiTag(image, FIMD_EXIF_MAIN, "DateTime", 0x0132, "2021:06:01 12:34:56");
    // FreeImage reads a TIFF's IPTC block past its end, so two loads of one file disagree.
    if (format != FIF_TIFF)
        AddTextTag(image, FIMD_IPTC, "Caption-Abstract", "sweep");
    AddTextTag(image, FIMD_XMP, "XMLPacket",
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>");
    AddIccProfile(image);
    FreeImage_SetDotsPerMeterX(image, 3937);
    FreeImage_SetDotsPerMeterY(image, 3937);
}

// What an ask changes in the image FreeImage_Load gives of a file FreeImage wrote.
struct TAskCase {
    const char* name;
    uint32_t asks;
    // What it changes in such a file's image, in words.
    const char* changes;
    // The same, done to the image FreeImage_Load gives; none where it changes nothing.
    void (*change)(FREE_IMAGE_FORMAT format, TFreeImagePtr& image);
};

// FreeImage's PFM loader and writer both take the first stored row for the top, where the
// format stores the bottom row first: a file FreeImage wrote is read the other way up.
void TurnPfmOver(FREE_IMAGE_FORMAT format, TFreeImagePtr& image) {
    if (format == FIF_PFM)
        FreeImage_FlipVertical(image.get());
}

const TAskCase AskCases[] = {
    {"NoAsks", 0, "nothing: the image is FreeImage_Load's", nullptr},
    // FreeImage writes no orientation tag, and the metadata here holds none.
    {"AskUpright", AskUpright, "nothing: no file here says it is turned", nullptr},
    {"AskFilePixels", AskFilePixels,
     "a PFM's rows, turned over; nothing else, as FreeImage's loader reads the other files its "
     "writers make as they mean them",
     TurnPfmOver},
    // FreeImage writes no CMYK image.
    {"AskManagedCmyk", AskManagedCmyk, "nothing: none of these images is CMYK", nullptr},
    // FreeImage's loader reads every file here, so the second reader is never tried.
    {"AskSecondReader", AskSecondReader, "nothing: no load here fails", nullptr},
};

std::string Extension(FREE_IMAGE_FORMAT format) {
    const std::string list = FreeImage_GetFIFExtensionList(format);
    return list.substr(0, list.find(','));
}

class LoadSweep : public testing::TestWithParam<FREE_IMAGE_FORMAT> {};

TEST_P(LoadSweep, LoadFromFileGivesTheInProcessImage) {
    const FREE_IMAGE_FORMAT format = GetParam();
    TTempDir dir;
    int written = 0;
    for (const TSweepLayout& layout : Layouts) {
        if (!FreeImage_FIFSupportsExportType(format, layout.type) ||
            (layout.type == FIT_BITMAP && !FreeImage_FIFSupportsExportBPP(format, layout.bpp)))
            continue;
        // The PSD writer overruns its buffers on 1-bit images (see FreeBitmap's SaveToFile).
        if (format == FIF_PSD && layout.bpp == 1)
            continue;
        for (const bool withMetadata : {false, true}) {
            const std::string name = "type" + std::to_string(layout.type) + "bpp" +
                                     std::to_string(layout.bpp) + (withMetadata ? "meta" : "");
            SCOPED_TRACE(name);
            const TFreeImagePtr image = MakeImage(layout.type, 64, 64, layout.bpp);
            ASSERT_TRUE(image);
            if (withMetadata)
                AddMetadata(image.get(), format);
            const std::string path = dir.File(name + "." + Extension(format));
            // Some writers refuse a layout they list, or this size.
            if (!SaveImage(image.get(), format, path, 0))
                continue;
            ++written;

            FREE_IMAGE_FORMAT fileFormat = FreeImage_GetFileType(path.c_str(), 0);
            if (fileFormat == FIF_UNKNOWN)
                fileFormat = FreeImage_GetFIFFromFilename(path.c_str());
            const TFreeImagePtr local(FreeImage_Load(fileFormat, path.c_str(), 0));
            // This FreeImage leaves a PNG's profile unread; the decoder reads the one written.
            if (local && fileFormat == FIF_PNG && FreeImage_GetICCProfile(local.get())->size == 0)
                if (const FIICCPROFILE* icc = FreeImage_GetICCProfile(image.get()); icc->size > 0)
                    FreeImage_CreateICCProfile(local.get(), icc->data, icc->size);
            // The decoder hands on the profile as lcms2 writes it.
            CanonicaliseProfile(local.get());
            for (const TAskCase& ask : AskCases) {
                SCOPED_TRACE(std::string(ask.name) + " changes " + ask.changes);
                TFreeImagePtr expected;
                if (local)
                    expected.reset(FreeImage_Clone(local.get()));
                if (expected && ask.change)
                    ask.change(fileFormat, expected);
                TFreeBitmap holder;
                const bool loaded = ask.asks == 0
                                        ? holder.LoadFromFile(path)
                                        : holder.LoadFromFile(path, TLoadRequest{.asks = ask.asks});
                ASSERT_EQ(loaded, expected != nullptr);
                if (loaded) {
                    EXPECT_EQ(holder.LastLoadOutcome().facts.format, fileFormat);
                    // Nor does any of them convert, turn or read these otherwise.
                    EXPECT_EQ(holder.LastLoadOutcome().facts.bits, 0u);
                    ExpectSameImage(expected.get(), holder.Image());
                }
            }
        }
    }
    RecordProperty("files", written);
    if (format == FIF_JXR && written == 0)
        GTEST_SKIP() << "this FreeImage lists JPEG-XR as writable but writes no file";
    EXPECT_GT(written, 0) << "FreeImage wrote no file of this format";
}

INSTANTIATE_TEST_SUITE_P(Writable, LoadSweep, testing::ValuesIn(WritableFormats()),
                         [](const auto& info) {
                             std::string name = FreeImage_GetFormatFromFIF(info.param);
                             std::erase_if(name, [](char c) { return !std::isalnum(c); });
                             return name;
                         });

} // namespace
