/*
 * Checks a bitmap holder from outside: which changes it reports, which images it releases, and
 * what a load, save, allocation or replacement leaves it holding. Most cases are table rows, each
 * carrying an input and its expected outcome, run by one parameterised body per table. Handlers
 * are attached only after the holder has its starting image, so just the operation under test is
 * recorded. Fixtures derived from LedgerTest also compare handles made and released once the body
 * is over, so an ownership mistake fails a test whose body does not look for it.
 */
#include "FreeBitmap.h"
#include "HolderTesting.h"

#include <QImage>
#include <QPainter>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Adds nothing of its own; it gives the TEST_F cases below the ledger reset and the release
// checks.
class FreeBitmap : public LedgerTest {};

// Writes a small 24-bit image in format under name and returns its path.
std::string SaveFixture(const Folder& folder, const std::string& name,
                        FREE_IMAGE_FORMAT format = FIF_PNG, int bpp = 24) {
    // The load tests expect this 5 by 4 size after reading the file back, so the two must change
    // together.
    Image image(FreeImage_Allocate(5, 4, bpp));
    const std::string path = folder.Path(name);
    // The format is passed explicitly and not taken from the name, so a caller can put PNG content
    // under a name such as picture.bmp.
    EXPECT_TRUE(FreeImage_Save(format, image.get(), path.c_str(), 0));
    return path;
}

// Everything the holder reports, in order; a change notes whether an image is held then.
class EventLog {
public:
    // Both handlers keep the addresses of this log and of the holder, so neither object may be
    // moved or destroyed while an event can still arrive.
    void Watch(TFreeBitmap& holder) {
        holder.OnChanging = [this, &holder](TFreeObject* sender, FIBITMAP*&, FIBITMAP*&, bool&) {
            EXPECT_EQ(sender, &holder);
            FEntries.push_back("changing");
        };
        holder.OnChange = [this, &holder](TFreeObject* sender) {
            EXPECT_EQ(sender, &holder);
            // Validity is read inside the callback, so the entry shows the state a listener sees
            // at that moment, not the one after the operation returns.
            FEntries.push_back(holder.IsValid() ? "change(held)" : "change(empty)");
        };
    }
    const std::vector<std::string>& Entries() const { return FEntries; }

private:
    std::vector<std::string> FEntries;
};

const std::vector<std::string> kNone = {};
const std::vector<std::string> kChangedHeld = {"change(held)"};
const std::vector<std::string> kChangedEmpty = {"change(empty)"};
const std::vector<std::string> kAskedThenChanged = {"changing", "change(held)"};

// One row of the event table. The operation gets the owning pointer by reference rather than the
// holder itself, because one row destroys the holder.
struct Operation {
    std::string name;
    bool startHolding;
    // Returns the operation's result; operations without one return true.
    std::function<bool(std::unique_ptr<TFreeWinBitmap>&, const Folder&)> run;
    bool result;
    std::vector<std::string> events;
    // Whether an image is held afterwards; none when the holder is gone.
    std::optional<bool> holding;
};

// GoogleTest finds this overload by argument type and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Operation& op, std::ostream* os) {
    *os << op.name;
}

class HolderEvents : public LedgerTestWithParam<Operation> {};

TEST_P(HolderEvents, ReportsEachChangeOnceAndInOrder) {
    const Operation& op = GetParam();
    Folder folder;
    auto holder = std::make_unique<TFreeWinBitmap>();
    if (op.startHolding) {
        // Done before the log is attached: an allocation reports a change itself, and that entry
        // would otherwise precede the expected ones.
        ASSERT_TRUE(holder->Allocate(FIT_BITMAP, 3, 2, 8));
    }
    EventLog log;
    log.Watch(*holder);

    EXPECT_EQ(op.run(holder, folder), op.result);
    // Compares whole sequences, so an extra, missing or reordered event fails, not only a wrong
    // one.
    EXPECT_EQ(log.Entries(), op.events);
    // Tests whether an expectation is present, not its value: a row with false still gets its
    // check, while std::nullopt skips it because there is no holder left to ask.
    if (op.holding) {
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->IsValid(), *op.holding);
    }
}

using Holder = std::unique_ptr<TFreeWinBitmap>;

// Fields run in the order name, startHolding, operation, result, events, holding. The rows show
// two patterns: replacing an image with a different one asks first and then reports, while
// clearing, loading and allocating report without asking. Refused operations and those that only
// read the image report nothing.
INSTANTIATE_TEST_SUITE_P(
    EveryOperation, HolderEvents,
    ::testing::Values(
        Operation{"ClearHolding", true,
                  [](Holder& h, const Folder&) {
                      h->Clear();
                      return true;
                  },
                  true, kChangedEmpty, false},
        Operation{"ClearEmpty", false,
                  [](Holder& h, const Folder&) {
                      h->Clear();
                      return true;
                  },
                  true, kNone, false},
        Operation{"LoadReadable", true,
                  [](Holder& h, const Folder& f) {
                      return h->LoadFromFile(SaveFixture(f, "picture.png"));
                  },
                  true, kChangedHeld, true},
        Operation{"LoadGarbage", true,
                  [](Holder& h, const Folder& f) {
                      // The content identifies no format but the .png extension does, so the load
                      // goes ahead, gives up the old image and then fails. That leaves one change
                      // with the holder empty.
                      WriteFile(f.Path("broken.png"), "no picture here");
                      return h->LoadFromFile(f.Path("broken.png"));
                  },
                  false, kChangedEmpty, false},
        Operation{"LoadUnknown", true,
                  [](Holder& h, const Folder& f) {
                      // Neither content nor extension names a format, so the load stops before
                      // touching the held image. Compare the row above, where only the extension
                      // differs.
                      WriteFile(f.Path("notes.zzz"), "no picture here");
                      return h->LoadFromFile(f.Path("notes.zzz"));
                  },
                  false, kNone, true},
        Operation{
            "ReplaceHolding", true,
            [](Holder& h, const Folder&) { return h->ReplaceImage(FreeImage_Allocate(2, 2, 24)); },
            true, kAskedThenChanged, true},
        Operation{
            "ReplaceEmpty", false,
            [](Holder& h, const Folder&) { return h->ReplaceImage(FreeImage_Allocate(2, 2, 24)); },
            true, kAskedThenChanged, true},
        Operation{"ReplaceWithNone", true,
                  [](Holder& h, const Folder&) { return h->ReplaceImage(nullptr); }, false, kNone,
                  true},
        Operation{"ReplaceWithTheSame", true,
                  [](Holder& h, const Folder&) { return h->ReplaceImage(h->Image()); }, true,
                  kChangedHeld, true},
        Operation{"SetImage", true,
                  [](Holder& h, const Folder&) {
                      // SetImage gives no result to pass on, so the events and the held state
                      // carry this check. The holder becomes the owner of the new image, which the
                      // ledger confirms at the end.
                      h->SetImage(FreeImage_Allocate(2, 2, 24));
                      return true;
                  },
                  true, kAskedThenChanged, true},
        Operation{"Allocate", true,
                  [](Holder& h, const Folder&) { return h->Allocate(FIT_BITMAP, 4, 4, 32); }, true,
                  kChangedHeld, true},
        // The old image goes, yet nothing is reported.
        Operation{"AllocateFails", true,
                  [](Holder& h, const Folder&) { return h->Allocate(FIT_BITMAP, 0, 4, 32); }, false,
                  kNone, false},
        Operation{"Save", true,
                  [](Holder& h, const Folder& f) { return h->SaveToFile(f.Path("out.bmp")); }, true,
                  kNone, true},
        Operation{"Draw", true,
                  [](Holder& h, const Folder&) {
                      // The surface is declared before the painter so that it is destroyed after
                      // it; a QPainter must not outlive the device it paints on.
                      QImage surface(8, 8, QImage::Format_RGB32);
                      QPainter painter(&surface);
                      TDeviceContext dc(painter, Qt::black);
                      h->Draw(&dc, TRect{0, 0, 8, 8});
                      return true;
                  },
                  true, kNone, true},
        Operation{"Destroy", true,
                  [](Holder& h, const Folder&) {
                      // The handlers are still attached here, so the empty event list shows that
                      // destruction stays silent, and the ledger shows that the image was released
                      // all the same.
                      h.reset();
                      return true;
                  },
                  true, kNone, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// One row of the load table. The file is made by a function because the folder exists only once
// the test runs.
struct LoadCase {
    std::string name;
    // Prepares the file and returns its path.
    std::function<std::string(const Folder&)> file;
    bool loads;
    // A recognised, readable format replaces the old image even when loading fails.
    bool replacesOld;
    // The format the file is read with, when it loads.
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    // Why it did not load, when that is more than the two columns above say.
    std::optional<TLoadStatus> status = std::nullopt;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class HolderLoad : public LedgerTestWithParam<LoadCase> {};

TEST_P(HolderLoad, DetectsTheFormatAndReplacesTheImageOnlyWhenItCanRead) {
    const LoadCase& c = GetParam();
    Folder folder;
    const std::string path = c.file(folder);
    // Starts with an image of a different size from the fixture's, so a load that left the old one
    // in place cannot pass the size checks.
    TFreeBitmap holder(FIT_BITMAP, 3, 2, 8);
    FIBITMAP* old = holder.Image();
    // Must be read after the file is prepared, since SaveFixture releases an image of its own.
    // With a count of 1 at this point, a row that replaces the old image expects 2 after the load.
    const int released = HandleLedger::Released();
    int changes = 0;
    int askings = 0;
    holder.OnChange = [&](TFreeObject*) {
        ++changes;
    };
    holder.OnChanging = [&](TFreeObject*, FIBITMAP*&, FIBITMAP*&, bool&) {
        ++askings;
    };

    EXPECT_EQ(holder.LoadFromFile(path), c.loads);
    EXPECT_EQ(askings, 0);
    EXPECT_EQ(changes, c.replacesOld ? 1 : 0);
    // An exact count, so a failed load must release the old image once and a refused one must
    // release nothing.
    EXPECT_EQ(HandleLedger::Released(), released + (c.replacesOld ? 1 : 0));
    // Derives the usual status from the two flags: loaded, else damaged if the old image went,
    // else unknown format. A row overrides this with its own status, as the missing file does: its
    // extension is readable and the old image goes, but the outcome is CannotRead rather than
    // Damaged.
    const TLoadStatus expected = c.loads         ? TLoadStatus::Loaded
                                 : c.replacesOld ? TLoadStatus::Damaged
                                                 : TLoadStatus::UnknownFormat;
    EXPECT_EQ(holder.LastLoadOutcome().status, c.status.value_or(expected));
    if (c.loads) {
        EXPECT_EQ(holder.LastLoadOutcome().facts.format, c.format);
        // Stops the test here if nothing is held, since the size calls below need a real image.
        ASSERT_TRUE(holder.IsValid());
        EXPECT_EQ(FreeImage_GetWidth(holder.Image()), 5u);
        EXPECT_EQ(FreeImage_GetHeight(holder.Image()), 4u);
    } else if (c.replacesOld) {
        EXPECT_FALSE(holder.IsValid());
    } else {
        // Compares the handle itself, so an equal copy in place of the old image would not pass.
        EXPECT_EQ(holder.Image(), old);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HolderLoad,
    ::testing::Values(LoadCase{"ContentBeatsUnknownExtension",
                               [](const Folder& f) { return SaveFixture(f, "picture.dat"); }, true,
                               true, FIF_PNG},
                      LoadCase{"ContentBeatsOtherExtension",
                               [](const Folder& f) { return SaveFixture(f, "picture.bmp"); }, true,
                               true, FIF_PNG},
                      LoadCase{"ExtensionWhenContentSaysNothing",
                               [](const Folder& f) {
                                   // Wireless bitmaps carry no signature.
                                   const std::string path =
                                       SaveFixture(f, "picture.wbmp", FIF_WBMP, 1);
                                   // Confirms the premise of the row: if the content were
                                   // recognised, a successful load would say nothing about the
                                   // fallback to the extension.
                                   EXPECT_EQ(FreeImage_GetFileType(path.c_str(), 0), FIF_UNKNOWN);
                                   return path;
                               },
                               true, true, FIF_WBMP},
                      LoadCase{"GarbageUnderReadableExtension",
                               [](const Folder& f) {
                                   WriteFile(f.Path("broken.png"), "no picture here");
                                   return f.Path("broken.png");
                               },
                               false, true},
                      LoadCase{"TruncatedPng",
                               [](const Folder& f) {
                                   // Forty bytes keep the 8-byte PNG signature and the 25-byte
                                   // header chunk, 33 in all, plus 7 bytes of what follows. The
                                   // format is thus recognised from content, even under .dat, but
                                   // there are no complete pixels to read.
                                   const std::string whole = ReadFile(SaveFixture(f, "whole.png"));
                                   WriteFile(f.Path("cut.dat"), whole.substr(0, 40));
                                   return f.Path("cut.dat");
                               },
                               false, true},
                      LoadCase{"MissingFileWithReadableExtension",
                               [](const Folder& f) { return f.Path("missing.png"); }, false, true,
                               FIF_UNKNOWN, TLoadStatus::CannotRead},
                      LoadCase{"UnknownFormat",
                               [](const Folder& f) {
                                   WriteFile(f.Path("notes.zzz"), "no picture here");
                                   return f.Path("notes.zzz");
                               },
                               false, false},
                      LoadCase{"FormatFreeImageCannotRead",
                               [](const Folder& f) {
                                   // Expected to end like the unknown format: nothing released, no
                                   // change reported, and the same handle still held.
                                   WriteFile(f.Path("fax.g3"), "no picture here");
                                   return f.Path("fax.g3");
                               },
                               false, false}),
    [](const auto& info) { return info.param.name; });

// One row of the constructor table: the sizes passed in and whether an image should result.
struct Construction {
    std::string name;
    int width, height, bpp;
    bool holds;
};

void PrintTo(const Construction& c, std::ostream* os) {
    *os << c.name;
}

class HolderConstruction : public LedgerTestWithParam<Construction> {};

TEST_P(HolderConstruction, AllocatesOnlyWhenEverySizeIsGiven) {
    const Construction& c = GetParam();
    TFreeWinBitmap holder(FIT_BITMAP, c.width, c.height, c.bpp);
    // Must stop the test on a mismatch, because the size checks below would otherwise ask an empty
    // holder for its image.
    ASSERT_EQ(holder.IsValid(), c.holds);
    if (c.holds) {
        EXPECT_EQ(FreeImage_GetWidth(holder.Image()), static_cast<unsigned>(c.width));
        EXPECT_EQ(FreeImage_GetHeight(holder.Image()), static_cast<unsigned>(c.height));
        EXPECT_EQ(FreeImage_GetBPP(holder.Image()), static_cast<unsigned>(c.bpp));
    }
}

// Each size is zero once while the other two are usable, so a constructor that overlooked one of
// them would fail exactly one row.
INSTANTIATE_TEST_SUITE_P(Sizes, HolderConstruction,
                         ::testing::Values(Construction{"AllGiven", 4, 3, 8, true},
                                           Construction{"NoneGiven", 0, 0, 0, false},
                                           Construction{"NoWidth", 0, 3, 8, false},
                                           Construction{"NoHeight", 4, 0, 8, false},
                                           Construction{"NoDepth", 4, 3, 0, false}),
                         [](const auto& info) { return info.param.name; });

TEST(FreeObject, IsNeverValid) {
    EXPECT_FALSE(TFreeObject().IsValid());
}

class HolderAllocate : public LedgerTestWithParam<int> {};

// Entry i must be the grey (i, i, i), unscaled. At 1 bit the palette is therefore 0 and 1, not 0
// and 255; at 4 bits it ends at 15, and only at 8 bits does it reach 255.
TEST_P(HolderAllocate, GivesPalettesAGreyRamp) {
    const int bpp = GetParam();
    TFreeBitmap holder;
    ASSERT_TRUE(holder.Allocate(FIT_BITMAP, 5, 3, bpp));
    const unsigned colours = FreeImage_GetColorsUsed(holder.Image());
    // Asserted before the loop, which uses this count as its bound when indexing the palette: 2,
    // 16 or 256 entries for 1, 4 or 8 bits.
    ASSERT_EQ(colours, 1u << bpp);
    const RGBQUAD* palette = FreeImage_GetPalette(holder.Image());
    for (unsigned i = 0; i < colours; ++i) {
        EXPECT_EQ(palette[i].rgbBlue, i);
        EXPECT_EQ(palette[i].rgbGreen, i);
        EXPECT_EQ(palette[i].rgbRed, i);
    }
}

INSTANTIATE_TEST_SUITE_P(PaletteDepths, HolderAllocate, ::testing::Values(1, 4, 8));

TEST_F(FreeBitmap, AllocatePassesTheMasksOn) {
    TFreeBitmap holder;
    ASSERT_TRUE(holder.Allocate(FIT_BITMAP, 4, 4, 16, 0xF800, 0x07E0, 0x001F));
    // Green tells the layouts apart: 0x07E0 is the six-bit green of 5-6-5, whereas a 5-5-5 image
    // has 0x03E0. Blue is 0x001F in both and would prove nothing.
    EXPECT_EQ(FreeImage_GetGreenMask(holder.Image()), 0x07E0u);
}

TEST_F(FreeBitmap, AChangingHandlerCanTakeTheOldImageOver) {
    TFreeBitmap holder(FIT_BITMAP, 3, 2, 8);
    FIBITMAP* const old = holder.Image();
    FIBITMAP* const fresh = FreeImage_Allocate(2, 2, 24);
    // Becomes the owner of the old image inside the handler and releases it when the body ends,
    // which is before the fixture looks for live handles.
    Image taken;
    holder.OnChanging = [&](TFreeObject*, FIBITMAP*& oldImage, FIBITMAP*& newImage, bool& handled) {
        EXPECT_EQ(oldImage, old);
        EXPECT_EQ(newImage, fresh);
        EXPECT_FALSE(handled);
        taken.reset(oldImage);
        // Tells the holder that the old image is dealt with. Without it the holder would release
        // the image too, and the ledger would report a second release.
        handled = true;
    };
    EXPECT_TRUE(holder.ReplaceImage(fresh));
    EXPECT_EQ(holder.Image(), fresh);
    EXPECT_TRUE(HandleLedger::IsLive(old));
}

// Here handled stays false, and the handler steers the outcome only through the two references.
TEST_F(FreeBitmap, AChangingHandlerWritesThroughToTheHeldHandle) {
    TFreeBitmap holder(FIT_BITMAP, 3, 2, 8);
    FIBITMAP* const substitute = FreeImage_Allocate(6, 6, 24);
    holder.OnChanging = [&](TFreeObject*, FIBITMAP*& oldImage, FIBITMAP*& newImage, bool&) {
        // Releasing the old image itself and saying so through the reference leaves the
        // holder nothing to release.
        FreeImage_Unload(oldImage);
        oldImage = nullptr;
        // Read while the handler is still running: the null is already visible through the holder,
        // so oldImage refers to the held handle itself and not to a copy.
        EXPECT_EQ(holder.Image(), nullptr);
        FreeImage_Unload(newImage);
        // Ownership of the substitute passes to the holder. The image originally offered has to be
        // released first, as nothing would refer to it after this assignment.
        newImage = substitute;
    };
    EXPECT_TRUE(holder.ReplaceImage(FreeImage_Allocate(2, 2, 24)));
    EXPECT_EQ(holder.Image(), substitute);
}

} // namespace

// The holder holds the page a request asks for as its one image, and saves that page alone;
// the outcome says which it is, of how many.
TEST(HolderPages, HoldsAndSavesThePageAskedFor) {
    Folder folder;
    const std::string path = folder.Path("pages.tif");
    // TRUE creates the file anew and FALSE opens it for writing.
    FIMULTIBITMAP* pages = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), TRUE, FALSE);
    ASSERT_NE(pages, nullptr);
    for (int page = 0; page < 4; ++page) {
        // Every page differs in size and colour, so a mix-up shows: page 2 is 3 + 2 = 5 wide, 2 +
        // 2 = 4 high, with red 60 * 2 = 120. The pointer releases each image at the end of its
        // turn, after it has been appended.
        const TFreeImagePtr image(FreeImage_Allocate(3 + page, 2 + page, 24));
        RGBQUAD colour{};
        colour.rgbRed = static_cast<BYTE>(60 * page);
        FreeImage_FillBackground(image.get(), &colour);
        FreeImage_AppendPage(pages, image.get());
    }
    // Closing is what completes the file on disk, so it has to succeed before the holder reads it.
    ASSERT_TRUE(FreeImage_CloseMultiBitmap(pages, 0));

    TFreeBitmap holder;
    TLoadRequest request;
    // Pages count from zero, so this asks for the third of the four.
    request.page = 2;
    ASSERT_TRUE(holder.LoadFromFile(path, request));
    EXPECT_EQ(holder.LastLoadOutcome().facts.page, 2u);
    EXPECT_EQ(holder.LastLoadOutcome().facts.pages, 4u);
    EXPECT_EQ(FreeImage_GetWidth(holder.Image()), 5u);

    const std::string saved = folder.Path("page.tif");
    ASSERT_TRUE(holder.SaveToFile(saved));
    TFreeBitmap again;
    ASSERT_TRUE(again.LoadFromFile(saved, TLoadRequest{}));
    // One page in the saved file shows that the save wrote the held image and did not carry the
    // other three along.
    EXPECT_EQ(again.LastLoadOutcome().facts.pages, 1u);
    EXPECT_EQ(FreeImage_GetWidth(again.Image()), 5u);
    EXPECT_EQ(FreeImage_GetHeight(again.Image()), 4u);
    RGBQUAD pixel{};
    ASSERT_TRUE(FreeImage_GetPixelColor(again.Image(), 1, 1, &pixel));
    // The size alone could match by chance; the red value ties the saved pixels to page 2.
    EXPECT_EQ(pixel.rgbRed, 120);

    // A page past the last is no image, and says why.
    request.page = 4;
    // The pages are 0 to 3, so 4 is the first number out of range and catches a bound that is off
    // by one.
    EXPECT_FALSE(holder.LoadFromFile(path, request));
    EXPECT_EQ(holder.LastLoadOutcome().status, TLoadStatus::NoSuchPage);
}
