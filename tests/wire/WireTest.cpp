// The program's reader of what the decoder process sends, as a pure function: it rebuilds
// every field, and refuses whatever is malformed, out of bounds or over the caps.
#include "FuzzInput.h"
#include "ImageReader.h"
#include "ImageTesting.h"
#include "ImageWriter.h"
#include "RecordReader.h"
#include "RecordWriter.h"
#include "WireTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace std::string_view_literals;

// Where the parts of an Image record lie, found by walking it.
struct TRecordMap {
    // Offset of the main image's TImageFixed, right behind the record header.
    size_t fixed = 0;
    std::map<std::string, size_t> tags; // key -> offset of the tag's fixed part
    // Where the main image's tags end and the thumbnail's own TImageFixed begins.
    size_t thumbnailFixed = 0;
};

// Copies the value out, since a part of a record may lie at an offset not aligned for T. Nothing
// is checked here: the caller keeps at + sizeof(T) within bytes.
template <typename T> T ReadAt(const std::vector<std::byte>& bytes, size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Edits a copy of the T at that offset and writes it back over the same bytes. The record keeps
// its size, so the header's length still fits unless change touches it.
template <typename T> void Patch(std::vector<std::byte>& bytes, size_t at, auto change) {
    T value = ReadAt<T>(bytes, at);
    change(value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Believes every count and size it reads, so it is for records straight from the encoder, mapped
// before a test spoils them.
TRecordMap MapRecord(const std::vector<std::byte>& record) {
    TRecordMap map;
    map.fixed = RecordHeaderSize;
    const auto fixed = ReadAt<TImageFixed>(record, map.fixed);
    // The palette, the transparency table and the ICC profile lie between the fixed part and the
    // first tag; 256 palette entries alone take 1024 bytes.
    size_t at = map.fixed + sizeof fixed + fixed.colorsUsed * sizeof(RGBQUAD) +
                fixed.transparencyCount + fixed.iccSize;
    for (uint32_t i = 0; i < fixed.tagCount; ++i) {
        const auto tag = ReadAt<TTagFixed>(record, at);
        const char* key = reinterpret_cast<const char*>(record.data() + at + sizeof tag);
        // The key's end comes from keySize, not from a terminator. Were a key present under two
        // models, the later tag's offset would replace the earlier one.
        map.tags[std::string(key, tag.keySize)] = at;
        // NoDescription is a marker for a missing description, not a length, so it must add
        // nothing to the offset.
        at += sizeof tag + tag.keySize + tag.length +
              (tag.descriptionSize == TTagFixed::NoDescription ? 0 : tag.descriptionSize);
    }
    map.thumbnailFixed = at;
    return map;
}

// With its header's length made to fit again.
std::vector<std::byte> Resized(std::vector<std::byte> record, size_t size) {
    // Shrinking cuts the tail off, growing appends zero bytes. The header's length counts only
    // what follows the header, so size must be at least RecordHeaderSize or the subtraction below
    // wraps.
    record.resize(size);
    Patch<TRecordHeader>(record, 0, [&](TRecordHeader& h) { h.length = size - RecordHeaderSize; });
    return record;
}

// The parameter is an image type with its bits per pixel.
class WireLayouts : public testing::TestWithParam<std::pair<FREE_IMAGE_TYPE, int>> {};

TEST_P(WireLayouts, CarriesEveryField) {
    const auto [type, bpp] = GetParam();
    // The odd width gives rows with padding at several depths: 29 pixels of 24 bits take 87 bytes,
    // which FreeImage pads to 88.
    const TFreeImagePtr image = MakeRichImage(type, bpp, 29, 17);
    ASSERT_TRUE(image);
    const TWire wire = EncodeToMemory(image.get());
    ASSERT_FALSE(wire.record.empty());
    const TFreeImagePtr decoded = DecodeImage(wire.record, wire.pixels);
    ExpectSameImage(image.get(), decoded.get());
}

INSTANTIATE_TEST_SUITE_P(
    Types, WireLayouts,
    testing::Values(std::pair{FIT_BITMAP, 1}, std::pair{FIT_BITMAP, 4}, std::pair{FIT_BITMAP, 8},
                    std::pair{FIT_BITMAP, 16}, std::pair{FIT_BITMAP, 24}, std::pair{FIT_BITMAP, 32},
                    std::pair{FIT_UINT16, 16}, std::pair{FIT_INT16, 16}, std::pair{FIT_UINT32, 32},
                    std::pair{FIT_INT32, 32}, std::pair{FIT_FLOAT, 32}, std::pair{FIT_DOUBLE, 64},
                    std::pair{FIT_COMPLEX, 128}, std::pair{FIT_RGB16, 48},
                    std::pair{FIT_RGBA16, 64}, std::pair{FIT_RGBF, 96}, std::pair{FIT_RGBAF, 128}),
    [](const auto& info) {
        // Both numbers are needed for unique names, as FIT_BITMAP comes in six depths; FIT_BITMAP
        // at 24 bits becomes Type1Bpp24.
        return "Type" + std::to_string(info.param.first) + "Bpp" +
               std::to_string(info.param.second);
    });

// Gives each test a fresh 8-bit image of 29 by 17 pixels and its encoded form, free to be altered.
class Wire : public testing::Test {
protected:
    void SetUp() override {
        image = MakeRichImage(FIT_BITMAP, 8, 29, 17);
        wire = EncodeToMemory(image.get());
        ASSERT_FALSE(wire.record.empty());
        // Shows that the untouched wire decodes, so that a refusal in a test comes from what that
        // test changed. A failure here keeps the test body from running.
        ASSERT_TRUE(DecodeImage(wire.record, wire.pixels));
    }
    TFreeImagePtr image;
    TWire wire;
};

// A model that is there but holds no tags, as some TIFFs leave theirs: FreeImage reads
// past its end when asked for its first tag.
TEST_F(Wire, CarriesAnImageWithEmptyMetadataModels) {
    // Deleting the only tag of a model leaves the model in place, empty.
    for (FIBITMAP* dib : {image.get(), FreeImage_GetThumbnail(image.get())}) {
        for (int m = FIMD_COMMENTS; m <= FIMD_EXIF_RAW; ++m) {
            const auto model = static_cast<FREE_IMAGE_MDMODEL>(m);
            // Models that already hold tags stay as they are, so filled and emptied models travel
            // in the same record.
            if (FreeImage_GetMetadataCount(model, dib) > 0)
                continue;
            AddTextTag(dib, model, "Passing", "through");
            // A null tag tells FreeImage to delete the one stored under that key.
            FreeImage_SetMetadata(model, dib, "Passing", nullptr);
            ASSERT_EQ(FreeImage_GetMetadataCount(model, dib), 0u);
        }
    }
    const TWire emptied = EncodeToMemory(image.get());
    ASSERT_FALSE(emptied.record.empty());
    const TFreeImagePtr decoded = DecodeImage(emptied.record, emptied.pixels);
    ExpectSameImage(image.get(), decoded.get());
}

// What the decoder found out is taken only within the wire's bounds: a count of pages the
// decoder could not have counted, or a fact the program has no word for, is refused.
TEST(WireFacts, AreTakenOnlyWithinTheirBounds) {
    // The facts are listed as pages, bits, bytesRead and page, then one more field that is refused
    // when it is 1. Pages count from zero, so page 9 of 10 is taken and page 10 of 10 is not,
    // while bytesRead may be as large as its type holds.
    struct TCase {
        TDecodedFacts facts;
        bool taken;
    };
    for (const TCase& c :
         {TCase{{1, 0}, true}, TCase{{MostPages, KnownFactBits}, true},
          TCase{{3, FactFromCmyk}, true}, TCase{{1, 0, UINT64_MAX}, true},
          TCase{{10, 0, 0, 9}, true}, TCase{{MostPages, 0, 0, MostPages - 1}, true},
          TCase{{0, 0}, false}, TCase{{MostPages + 1, 0}, false}, TCase{{UINT32_MAX, 0}, false},
          TCase{{10, 0, 0, 10}, false}, TCase{{1, 0, 0, UINT32_MAX}, false},
          TCase{{1, 0, 0, 0, 1}, false}, TCase{{1, KnownFactBits + 1}, false},
          TCase{{1, 1u << 31}, false}}) {
        SCOPED_TRACE(testing::Message() << c.facts.pages << " pages, bits " << c.facts.bits
                                        << ", page " << c.facts.page);
        const std::optional<TDecodedFacts> read = DecodeFacts(EncodeFacts(c.facts));
        // Stops here on a mismatch; the fields are compared only for facts that were taken.
        ASSERT_EQ(read.has_value(), c.taken);
        if (read) {
            EXPECT_EQ(read->pages, c.facts.pages);
            EXPECT_EQ(read->bits, c.facts.bits);
            EXPECT_EQ(read->bytesRead, c.facts.bytesRead);
            EXPECT_EQ(read->page, c.facts.page);
        }
    }
    // Nor a record of another size.
    std::vector<std::byte> longer = EncodeFacts({1, 0});
    // The same facts were taken as the first case above, so only the extra byte can be the cause
    // of the refusal.
    longer.push_back(std::byte{0});
    EXPECT_FALSE(DecodeFacts(longer));
}

// Cuts from a bare header up to one byte short of the whole. Resized corrects the header's length
// each time, so the refusal has to come from a part that no longer fits, not from a header that
// disagrees with the size.
TEST_F(Wire, RefusesARecordCutAnywhere) {
    for (size_t size = RecordHeaderSize; size < wire.record.size(); ++size)
        EXPECT_FALSE(DecodeImage(Resized(wire.record, size), wire.pixels)) << "cut at " << size;
}

TEST_F(Wire, RefusesPixelsShorterThanTheImage) {
    // A single missing byte at the end must be enough.
    EXPECT_FALSE(DecodeImage(wire.record, std::span(wire.pixels).first(wire.pixels.size() - 1)));
}

TEST_F(Wire, HonoursThePixelCap) {
    TWireCaps caps;
    // The cap is inclusive: 493 pixels pass under a cap of 493 and are refused under 492.
    caps.maxPixels = 29 * 17;
    EXPECT_TRUE(DecodeImage(wire.record, wire.pixels, caps));
    caps.maxPixels = 29 * 17 - 1;
    EXPECT_FALSE(DecodeImage(wire.record, wire.pixels, caps));
}

TEST_F(Wire, CopiesPixelsInPieces) {
    // Preparing needs only the record and the size of the shared memory; the pixels themselves are
    // read later, by CopyPixels.
    std::optional<TPendingImage> pending = PrepareImage(wire.record, {}, wire.pixels.size());
    ASSERT_TRUE(pending);
    const uint64_t half = pending->PixelBytes() / 2;
    // The second argument is how many bytes are ready in total, not the size of the next piece, so
    // the last call below passes the full count rather than the other half.
    ASSERT_TRUE(pending->CopyPixels(wire.pixels, half));
    // The refused calls must leave the pending image usable, as the copy is completed after them.
    EXPECT_FALSE(pending->CopyPixels(wire.pixels, half - 1)) << "going back";
    EXPECT_FALSE(pending->CopyPixels(wire.pixels, wire.pixels.size() + 1)) << "past the end";
    // Taking too early yields nothing and does not use up the pending image, which is taken for
    // good below.
    EXPECT_FALSE(pending->Take()) << "before all pixels are in";
    ASSERT_TRUE(pending->CopyPixels(wire.pixels, pending->PixelBytes()));
    const TFreeImagePtr decoded = pending->Take();
    ExpectSameImage(image.get(), decoded.get());
}

// Bytes marked in place (mapped there by the program) are passed over; the rest is copied.
TEST_F(Wire, CopiesAllButWhatIsInPlace) {
    std::optional<TPendingImage> pending = PrepareImage(wire.record, {}, wire.pixels.size());
    ASSERT_TRUE(pending);
    // A target is one image to fill, with the range of the shared memory its pixels come from.
    // Offsets given to MarkInPlace and NotInPlace count from the start of that memory, not from
    // the target.
    const TPendingImage::TTarget& target = pending->Targets().front();
    ASSERT_GT(target.size, 40u);
    const uint64_t first = target.offset + 10, last = target.offset + target.size - 10;
    // Marked with the later range first: the gaps must still come out in rising order. In a target
    // of 544 bytes at offset 0, the marks cover 529 to 534 and 10 to 30, ends excluded.
    pending->MarkInPlace(last - 5, last);
    pending->MarkInPlace(first, first + 20);
    using TParts = std::vector<std::pair<uint64_t, uint64_t>>;
    // With those numbers the gaps are 0 to 10, 30 to 529 and 534 to 544.
    EXPECT_EQ(pending->NotInPlace(target.offset, target.offset + target.size),
              (TParts{{target.offset, first},
                      {first + 20, last - 5},
                      {last, target.offset + target.size}}));
    // A question wholly inside a marked range has no gaps; one that runs over its end, 12 to 40 in
    // the example, gets only 30 to 40.
    EXPECT_EQ(pending->NotInPlace(first + 2, first + 8), TParts{});
    EXPECT_EQ(pending->NotInPlace(first + 2, first + 30), (TParts{{first + 20, first + 30}}));

    BYTE* bits = FreeImage_GetBits(target.image);
    // A filler to tell the two apart: a byte that still holds 0xEE after the copy was passed over.
    std::memset(bits, 0xEE, target.size);
    ASSERT_TRUE(pending->CopyPixels(wire.pixels, pending->PixelBytes()));
    // Turns an offset in the shared memory into one in the target's own pixels.
    const auto at = [&](uint64_t offset) {
        return bits[offset - target.offset];
    };
    const auto sent = [&](uint64_t offset) {
        return static_cast<BYTE>(wire.pixels[offset]);
    };
    // Bytes at the edges of both marked ranges keep the filler.
    EXPECT_EQ(at(first), 0xEE);
    EXPECT_EQ(at(first + 19), 0xEE);
    EXPECT_EQ(at(last - 1), 0xEE);
    // The target's first byte and the neighbours just outside the marks must hold what was sent,
    // which catches a range that is off by one.
    for (const uint64_t offset : {target.offset, first - 1, first + 20, last - 6, last})
        EXPECT_EQ(at(offset), sent(offset)) << offset;
}

TEST_F(Wire, UsesAPreallocatedImageOnlyOfTheSameLayout) {
    // Type, depth, width and height, then the three colour masks; these must equal those of the
    // fixture's image for the allocation to be used.
    const TLayout layout{FIT_BITMAP, 8, 29, 17, 0, 0, 0};
    // UINT64_MAX lifts the limit on bytes, leaving only the default caps.
    TFreeImagePtr same = AllocateLayout(layout, {}, UINT64_MAX);
    // Kept because same is moved from below; the address shows whether this very image comes back.
    FIBITMAP* sameImage = same.get();
    std::optional<TPendingImage> pending =
        PrepareImage(wire.record, {}, wire.pixels.size(), std::move(same));
    ASSERT_TRUE(pending && pending->CopyPixels(wire.pixels, wire.pixels.size()));
    EXPECT_EQ(pending->Take().get(), sameImage);

    // Width and height are swapped, so the pixel count is still 493: comparing the area alone
    // would wrongly accept this image.
    TFreeImagePtr other = AllocateLayout({FIT_BITMAP, 8, 17, 29, 0, 0, 0}, {}, UINT64_MAX);
    FIBITMAP* otherImage = other.get();
    // An unsuitable image is no error: preparing still succeeds and the decoded result is
    // complete.
    pending = PrepareImage(wire.record, {}, wire.pixels.size(), std::move(other));
    ASSERT_TRUE(pending && pending->CopyPixels(wire.pixels, wire.pixels.size()));
    const TFreeImagePtr decoded = pending->Take();
    EXPECT_NE(decoded.get(), otherImage);
    ExpectSameImage(image.get(), decoded.get());
}

TEST(WireLayout, AllocatesOnlyWithinTheCaps) {
    const TLayout layout{FIT_BITMAP,       24, 100, 10, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                         FI_RGBA_BLUE_MASK};
    const uint64_t bytes = 300 * 10; // rows of 300 bytes are already 4-aligned
    TWireCaps caps;
    // The third argument is the number of bytes there are to fill the image from: exactly 3000 is
    // enough, 2999 is not.
    EXPECT_TRUE(AllocateLayout(layout, caps, bytes));
    EXPECT_FALSE(AllocateLayout(layout, caps, bytes - 1));
    // One less than the 100 * 10 pixels of the layout.
    caps.maxPixels = 999;
    EXPECT_FALSE(AllocateLayout(layout, caps, bytes));
    // At their stated depths this layout and the next need no more than 3000 bytes, so size is not
    // what rules them out: a bitmap has no depth of 7, and FIT_FLOAT goes with 32 bits, not 24.
    EXPECT_FALSE(AllocateLayout({FIT_BITMAP, 7, 100, 10, 0, 0, 0}, {}, bytes));
    EXPECT_FALSE(AllocateLayout({FIT_FLOAT, 24, 100, 10, 0, 0, 0}, {}, bytes));
}

// The memory a decoder is allowed follows these bytes: they must be FreeImage's own.
TEST(WireLayout, GivesTheBytesFreeImageAllocates) {
    // Three of the four have padded rows. 17 pixels of 1 bit take 3 bytes, padded to 4, so 3 rows
    // give 12 bytes; 101 pixels of 24 bits take 303, padded to 304, so 10 rows give 3040.
    for (const TLayout& layout :
         {TLayout{FIT_BITMAP, 1, 17, 3, 0, 0, 0},
          TLayout{FIT_BITMAP, 24, 101, 10, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK},
          TLayout{FIT_RGBAF, 128, 5, 7, 0, 0, 0}, TLayout{FIT_UINT16, 16, 3, 9, 0, 0, 0}}) {
        const TFreeImagePtr image = AllocateLayout(layout, {}, UINT64_MAX);
        ASSERT_TRUE(image);
        // The pitch is widened first so that the product is formed in 64 bits, as LayoutBytes must
        // be right for large images too.
        EXPECT_EQ(LayoutBytes(layout, {}),
                  uint64_t{FreeImage_GetPitch(image.get())} * FreeImage_GetHeight(image.get()));
    }
    // Layouts that cannot be allocated have no size either, whether for their depth or for the
    // cap.
    EXPECT_FALSE(LayoutBytes({FIT_BITMAP, 7, 100, 10, 0, 0, 0}, {}));
    TWireCaps caps;
    caps.maxPixels = 999;
    EXPECT_FALSE(LayoutBytes({FIT_BITMAP, 8, 100, 10, 0, 0, 0}, caps));
}

TEST(WireMemoryWanted, IsAnEmptyRecordOfItsKind) {
    EXPECT_TRUE(IsMemoryWanted(EncodeMemoryWanted()));
    std::vector<std::byte> longer = EncodeMemoryWanted();
    longer.push_back(std::byte{0});
    // Resized makes the header announce the added byte, so the record is consistent and is refused
    // only for having a payload.
    EXPECT_FALSE(IsMemoryWanted(Resized(longer, longer.size())));
    EXPECT_FALSE(IsMemoryWanted(EncodeReady()));
}

// A warning's text as the writer sends it, or any payload under a Warning header.
std::vector<std::byte> WarningRecord(std::string_view payload) {
    // Only the header is wanted, with its magic and kind; the text is cut off and replaced by
    // payload, which may be one that EncodeWarning would not produce.
    std::vector<std::byte> record = EncodeWarning("x");
    record.resize(RecordHeaderSize);
    const auto bytes = std::as_bytes(std::span(payload.data(), payload.size()));
    record.insert(record.end(), bytes.begin(), bytes.end());
    // The size stays the same; this call is for the header's length.
    return Resized(record, record.size());
}

struct TWarningCase {
    const char* name;
    std::vector<std::byte> record;
    // No value means the record is refused. An empty string means it was accepted but nothing was
    // left after cleaning, as for Blank.
    std::optional<std::string> text;
};

// Found by gtest through the argument's namespace, so a failure shows the case's name instead of a
// dump of its bytes.
void PrintTo(const TWarningCase& c, std::ostream* out) {
    *out << c.name;
}

class WireWarning : public testing::TestWithParam<TWarningCase> {};

// A warning is a decoder's text: kept for a log only when its record is sound and short,
// and then with nothing in it that could steer a terminal.
TEST_P(WireWarning, IsCleanedOrRefused) {
    EXPECT_EQ(DecodeWarning(GetParam().record), GetParam().text);
}

// Must stay above WarningCases, whose initialisers use it: objects of one source file are
// initialised in the order they are defined.
const std::string Longest(MaxWarningLength, 'w');

// In LineEndsAndEscapesCleaned the escape, the NUL and both bytes of the accented letter each
// become a question mark, the tab, CR and LF become spaces, and the final line end is dropped. The
// sv suffix keeps the text behind the embedded NUL, and the backslash in the expected text
// prevents a trigraph.
const TWarningCase WarningCases[] = {
    {"AsSent", EncodeWarning("Premature end of JPEG file"), "Premature end of JPEG file"},
    {"CutToTheLongestByTheWriter", EncodeWarning(Longest + "more"), Longest},
    {"LineEndsAndEscapesCleaned", WarningRecord("\x1b[2J\tFailed to decode\r\n\xc3\xa9\0!\n"sv),
     "?[2J Failed to decode  ??\?!"},
    {"Blank", WarningRecord(" \n"), ""},
    {"Empty", WarningRecord(""), std::nullopt},
    {"LongerThanAllowed", WarningRecord(Longest + "w"), std::nullopt},
    {"OfAnotherKind", EncodeReading(12), std::nullopt},
    {"WrongMagic",
     [] {
         std::vector<std::byte> record = EncodeWarning("text");
         Patch<TRecordHeader>(record, 0, [](auto& h) { ++h.magic; });
         return record;
     }(),
     std::nullopt},
    {"LengthBeyondTheBytes",
     [] {
         std::vector<std::byte> record = EncodeWarning("text");
         // The header still announces four bytes of text while three follow; Resized would hide
         // that by correcting the length.
         record.pop_back();
         return record;
     }(),
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Records, WireWarning, testing::ValuesIn(WarningCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TMutation {
    const char* name;
    // The map describes the record as encoded; once change has moved bytes, offsets behind them no
    // longer hold.
    std::function<void(TWire&, const TRecordMap&)> change;
};

void PrintTo(const TMutation& m, std::ostream* out) {
    *out << m.name;
}

// Takes an offset rather than the map, so that it serves the main image and the thumbnail alike.
void PatchFixed(TWire& wire, size_t at, std::function<void(TImageFixed&)> change) {
    Patch<TImageFixed>(wire.record, at, change);
}
void PatchTag(TWire& wire, const TRecordMap& map, const char* key,
              std::function<void(TTagFixed&)> change) {
    // A key the record lacks makes at() throw, so the test fails instead of patching some other
    // place.
    Patch<TTagFixed>(wire.record, map.tags.at(key), change);
}

class WireMutation : public testing::TestWithParam<TMutation> {};

TEST_P(WireMutation, IsRefused) {
    const TFreeImagePtr image = MakeRichImage(FIT_BITMAP, 8, 29, 17);
    TWire wire = EncodeToMemory(image.get());
    // The map is made before change runs, while the record's counts can still be believed.
    GetParam().change(wire, MapRecord(wire.record));
    EXPECT_FALSE(DecodeImage(wire.record, wire.pixels));
}

// Each entry spoils an otherwise sound wire in one respect. Entries that add bytes also correct
// the header's length, so that the reader gets as far as the fault they are about.
const TMutation Mutations[] = {
    {"WrongMagic",
     [](TWire& w, const TRecordMap&) {
         Patch<TRecordHeader>(w.record, 0, [](auto& h) { ++h.magic; });
     }},
    {"NotAnImageRecord",
     [](TWire& w, const TRecordMap&) {
         // The payload is still that of an image; the kind alone must be enough to refuse it.
         Patch<TRecordHeader>(w.record, 0, [](auto& h) { h.kind = uint32_t(TRecordKind::Layout); });
     }},
    {"TrailingByte",
     [](TWire& w, const TRecordMap&) {
         // The header counts the added byte, so it is left over once every part has been read.
         w.record = Resized(w.record, w.record.size() + 1);
     }},
    {"ZeroWidth",
     [](TWire& w, const TRecordMap& m) {
         PatchFixed(w, m.fixed, [](auto& f) { f.layout.width = 0; });
     }},
    {"WidthBeyondInt",
     [](TWire& w, const TRecordMap& m) {
         // 2147483648 is one more than an int holds, and FreeImage takes its widths as int.
         PatchFixed(w, m.fixed, [](auto& f) { f.layout.width = 0x80000000u; });
     }},
    {"UnknownType",
     [](TWire& w, const TRecordMap& m) {
         PatchFixed(w, m.fixed, [](auto& f) { f.layout.type = 99; });
     }},
    {"DepthOfAnotherType",
     [](TWire& w, const TRecordMap& m) {
         // The record still says 8 bits per pixel, while a double takes 64.
         PatchFixed(w, m.fixed, [](auto& f) { f.layout.type = FIT_DOUBLE; });
     }},
    {"OddDepth",
     [](TWire& w, const TRecordMap& m) {
         PatchFixed(w, m.fixed, [](auto& f) { f.layout.bpp = 7; });
     }},
    {"PixelSizeOffThePitch",
     [](TWire& w, const TRecordMap& m) {
         // The size must be exactly pitch times height: 17 rows of 32 bytes are 544, so 548 is
         // refused.
         PatchFixed(w, m.fixed, [](auto& f) { f.pixelSize += 4; });
     }},
    {"PixelsBeyondTheMemory",
     [](TWire& w, const TRecordMap& m) {
         // The range now ends exactly one byte past the shared memory.
         PatchFixed(w, m.fixed,
                    [&](auto& f) { f.pixelOffset = w.pixels.size() - f.pixelSize + 1; });
     }},
    {"PixelOffsetWrapsAround",
     [](TWire& w, const TRecordMap& m) {
         // Adding the size of 544 would wrap to 535, which looks well inside the memory, so a
         // check on the plain sum would let this through.
         PatchFixed(w, m.fixed, [](auto& f) { f.pixelOffset = UINT64_MAX - 8; });
     }},
    {"PaletteOfAnotherDepth",
     [](TWire& w, const TRecordMap& m) {
         // An 8-bit palette has 256 entries; 16 is the count for 4 bits.
         PatchFixed(w, m.fixed, [](auto& f) { f.colorsUsed = 16; });
     }},
    {"TransparencyTableTooLong",
     [](TWire& w, const TRecordMap& m) {
         // One more than the palette's 256 entries. The bytes inserted behind the palette make
         // room for the entries now claimed.
         PatchFixed(w, m.fixed, [](auto& f) { f.transparencyCount = 257; });
         w.record.insert(w.record.begin() + m.fixed + sizeof(TImageFixed) + 256 * 4, 252,
                         std::byte{0});
         w.record = Resized(w.record, w.record.size());
     }},
    {"FlagNotBoolean",
     [](TWire& w, const TRecordMap& m) {
         PatchFixed(w, m.fixed, [](auto& f) { f.hasBackground = 2; });
     }},
    {"IccFlagsTooWide",
     [](TWire& w, const TRecordMap& m) {
         // The smallest value too wide for the 16-bit flags of FreeImage's ICC profile.
         PatchFixed(w, m.fixed, [](auto& f) { f.iccFlags = 0x10000; });
     }},
    {"MoreTagsThanSent",
     [](TWire& w, const TRecordMap& m) {
         // The reader would have to take the start of the thumbnail for one more tag.
         PatchFixed(w, m.fixed, [](auto& f) { ++f.tagCount; });
     }},
    {"FewerTagsThanSent",
     [](TWire& w, const TRecordMap& m) {
         // The last tag now lies where the thumbnail is expected to begin.
         PatchFixed(w, m.fixed, [](auto& f) { --f.tagCount; });
     }},
    {"ThumbnailNotAnnounced",
     [](TWire& w, const TRecordMap& m) {
         // The thumbnail's bytes are still there, but nothing accounts for them any more.
         PatchFixed(w, m.fixed, [](auto& f) { f.hasThumbnail = 0; });
     }},
    {"ThumbnailOfAThumbnail",
     [](TWire& w, const TRecordMap& m) {
         // Only the main image may have a thumbnail, which keeps the record to two levels.
         PatchFixed(w, m.thumbnailFixed, [](auto& f) { f.hasThumbnail = 1; });
     }},
    {"ReservedNotZero",
     [](TWire& w, const TRecordMap& m) {
         PatchFixed(w, m.fixed, [](auto& f) { f.reserved[0] = 1; });
     }},
    {"SecondReservedNotZero",
     [](TWire& w, const TRecordMap& m) {
         PatchFixed(w, m.fixed, [](auto& f) { f.reserved[1] = 1; });
     }},
    {"ThumbnailReservedNotZero",
     [](TWire& w, const TRecordMap& m) {
         PatchFixed(w, m.thumbnailFixed, [](auto& f) { f.reserved[0] = 1; });
     }},
    {"TagModelOutOfRange",
     [](TWire& w, const TRecordMap& m) {
         // FIMD_EXIF_RAW is FreeImage's last model, so this is the first number past the end.
         PatchTag(w, m, "FrameTime", [](auto& t) { t.model = FIMD_EXIF_RAW + 1; });
     }},
    {"TagModelNegative",
     [](TWire& w, const TRecordMap& m) {
         // Below even FIMD_NODATA, which is -1; the field is signed, so an upper bound alone would
         // not catch it.
         PatchTag(w, m, "FrameTime", [](auto& t) { t.model = -2; });
     }},
    {"TagKeyWithNul",
     [](TWire& w, const TRecordMap& m) {
         // Overwrites the key's second byte: keySize still says nine, but as a C string the key
         // would end after "F".
         w.record[m.tags.at("FrameTime") + sizeof(TTagFixed) + 1] = std::byte{0};
     }},
};

INSTANTIATE_TEST_SUITE_P(Records, WireMutation, testing::ValuesIn(Mutations),
                         [](const auto& info) { return std::string(info.param.name); });

struct TTagCase {
    const char* name;
    const char* key;
    // Alters the tag's fixed part only; the key and description sizes must stay, as the test finds
    // the value by them.
    std::function<void(TTagFixed&)> change;
    // A value of its own, of the length the change says; the tag's own when empty.
    std::vector<std::byte> value = {};
};

void PrintTo(const TTagCase& c, std::ostream* out) {
    *out << c.name;
}

// Unlike WireMutation, the damage here must cost one tag and not the image.
class WireTag : public testing::TestWithParam<TTagCase> {};

// A tag that FreeImage's writers could read past (they take a count for the size of a
// value, and look for a text's end) is left out, and said to be; the image and its other
// tags come as they were.
TEST_P(WireTag, ThatWouldNotHoldIsLeftOutAndSaidToBe) {
    const TTagCase& c = GetParam();
    const TFreeImagePtr image = MakeRichImage(FIT_BITMAP, 8, 29, 17);
    TWire wire = EncodeToMemory(image.get());
    const TRecordMap map = MapRecord(wire.record);
    const size_t at = map.tags.at(c.key);
    PatchTag(wire, map, c.key, c.change);
    if (!c.value.empty()) {
        // Read after the patch, so that length is the one the change may have set.
        const auto fixed = ReadAt<TTagFixed>(wire.record, at);
        const size_t valueAt =
            at + sizeof(TTagFixed) + fixed.keySize +
            (fixed.descriptionSize == TTagFixed::NoDescription ? 0 : fixed.descriptionSize);
        // A value of another length would leave old bytes behind it or run into the next part of
        // the record.
        ASSERT_EQ(c.value.size(), fixed.length);
        std::copy(c.value.begin(), c.value.end(), wire.record.begin() + static_cast<long>(valueAt));
    }
    std::optional<TPendingImage> pending = PrepareImage(wire.record, {}, wire.pixels.size());
    ASSERT_TRUE(pending) << "the whole image was refused";
    // Exactly one tag may be dropped, and the message about it must contain its key.
    ASSERT_EQ(pending->DroppedTags().size(), 1u);
    EXPECT_NE(pending->DroppedTags().front().find(c.key), std::string::npos)
        << pending->DroppedTags().front();
    ASSERT_TRUE(pending->CopyPixels(wire.pixels, wire.pixels.size()));
    const TFreeImagePtr decoded = pending->Take();
    // The map holds only offsets, so the tag's model is read back from the record.
    const auto model = static_cast<FREE_IMAGE_MDMODEL>(ReadAt<TTagFixed>(wire.record, at).model);
    FITAG* left = nullptr;
    EXPECT_FALSE(FreeImage_GetMetadata(model, decoded.get(), c.key, &left));
    unsigned kept = 0, sent = 0;
    for (int each = FIMD_COMMENTS; each <= FIMD_EXIF_RAW; ++each) {
        kept += FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(each), decoded.get());
        sent += FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(each), image.get());
    }
    // Counted over all models, exactly one tag is gone, so no other was lost along with it.
    EXPECT_EQ(kept + 1, sent);
    EXPECT_EQ(FreeImage_GetWidth(decoded.get()), FreeImage_GetWidth(image.get()));
}

const TTagCase TagCases[] = {
    {"TypeUnknown", "FrameTime",
     [](auto& t) {
         // FreeImage's tag types leave a gap at 15, between FIDT_PALETTE at 14 and FIDT_LONG8 at
         // 16.
         t.type = 15;
     }},
    {"CountDisagreesWithLength", "ImageWidth",
     [](auto& t) {
         // Length stays as sent, so count times the size of one value no longer gives it.
         ++t.count;
     }},
    // 0x40000003 longs take 12 bytes when counted in 32 bits.
    {"CountWrapsIn32Bits", "ImageWidth",
     [](auto& t) {
         // The product is 0x10000000C; only its low 32 bits, 0xC, look right, so the check has to
         // multiply in 64 bits.
         t.count = 0x40000003;
     }},
    // As a decoder taken over may send it: no type, and four thousand million values.
    {"NoTypeWithValues",
     "FrameTime",
     [](auto& t) {
         t.type = FIDT_NOTYPE;
         t.count = 0xFFFFFFFF;
     },
     {}},
    // As a decoder taken over may send it: a comment of bytes, with no end for the JPEG and
    // PNG writers' strlen to find.
    {"CommentWithoutItsEnd",
     "Comment",
     [](auto& t) { t.type = FIDT_BYTE; },
     {std::byte{'r'}, std::byte{'i'}, std::byte{'c'}, std::byte{'h'}, std::byte{'!'}}},
};

INSTANTIATE_TEST_SUITE_P(Tags, WireTag, testing::ValuesIn(TagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WireCorpus, EverySeedDecodes) {
    // Counted so that an empty folder fails the test instead of passing with nothing checked.
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PIXMELD_WIRE_CORPUS_DIR)) {
        SCOPED_TRACE(entry.path().string());
        // Must live as long as input, whose spans point into it.
        const std::vector<std::byte> data = ReadFileBytes(entry.path().string());
        const std::optional<TFuzzInput> input = SplitFuzzInput(data);
        ASSERT_TRUE(input);
        EXPECT_TRUE(DecodeImage(input->record, input->pixels));
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}

} // namespace
