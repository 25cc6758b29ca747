/*
 * Checks the file dialog filter strings against expectations rebuilt from FreeImage's plugin
 * registry, and against literal entries. The helpers turn a format id into its extensions, then
 * into a wildcard pattern, and the first two tests join these with descriptions in the layout each
 * dialog needs. The registry is shared by the whole process and the last test adds to it, so the
 * ids are collected afresh on each call.
 */
#include "FreeUtils.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Every id the dialogs look at: FreeImage's unknown id, then the whole registry as it
// stands (a test below registers a plugin of its own).
std::vector<int> Ids() {
    std::vector<int> ids{-1};
    for (int id = 0; id < FreeImage_GetFIFCount(); ++id) {
        ids.push_back(id);
    }
    return ids;
}

FREE_IMAGE_FORMAT Fif(int id) {
    return static_cast<FREE_IMAGE_FORMAT>(id);
}

// Splits the comma-separated list in registry order, so "tga,targa" gives "tga" and "targa". A
// null or empty list gives one empty string, never an empty vector, and Pattern depends on that.
std::vector<std::string> Extensions(int id) {
    const char* list = FreeImage_GetFIFExtensionList(Fif(id));
    std::string rest = list ? list : "";
    std::vector<std::string> parts;
    for (std::size_t comma; (comma = rest.find(',')) != std::string::npos;) {
        parts.push_back(rest.substr(0, comma));
        rest.erase(0, comma + 1);
    }
    parts.push_back(rest);
    return parts;
}

std::string Pattern(int id) {
    std::vector<std::string> wildcards;
    for (const auto& ext : Extensions(id)) {
        wildcards.push_back("*." + ext);
    }
    // The first wildcard seeds the sum, so no semicolon leads the result: "*.tga" and "*.targa"
    // become "*.tga;*.targa". This needs at least one element; an id without extensions gives
    // "*.".
    return std::accumulate(std::next(wildcards.begin()), wildcards.end(), wildcards.front(),
                           [](const std::string& a, const std::string& b) { return a + ";" + b; });
}

std::string Description(int id) {
    const char* d = FreeImage_GetFIFDescription(Fif(id));
    return d ? d : "";
}

std::string Trim(const std::string& s) {
    std::string blanks;
    // Characters 1 to 32 count as blank, which takes in tabs and line breaks as well as the space.
    // Only the ends are stripped; blanks between words stay.
    for (int c = 1; c <= 32; ++c) {
        blanks += static_cast<char>(c);
    }
    const auto first = s.find_first_not_of(blanks);
    // Text that is all blank must leave here, since substr would throw on a start of npos.
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

} // namespace

TEST(DialogFilters, OpenFilterMatchesTheRegistry) {
    // The pattern opens with a bare "*." and the unknown id then adds another, so the expected
    // text begins "*.;*.;*.bmp".
    std::string all = "*.";
    std::string entries;
    for (int id : Ids()) {
        all.append(";").append(Pattern(id));
        // Readability decides only whether a format gets its own entry; its extensions have
        // already joined the combined pattern above.
        if (FreeImage_FIFSupportsReading(Fif(id))) {
            entries.append("|").append(Trim(Description(id)) + "(" + Pattern(id) + ")|" +
                                       Pattern(id));
        }
    }
    EXPECT_EQ(AllExtensionsPattern(), all);
    EXPECT_EQ(OpenDialogFilter(), "All supported formats|" + all + entries);
}

TEST(DialogFilters, SaveFilterMatchesTheRegistry) {
    std::string expected;
    for (int id : Ids()) {
        if (FreeImage_FIFSupportsWriting(Fif(id))) {
            for (const auto& ext : Extensions(id)) {
                // Saving has one entry per extension, with the extension in capitals in the label,
                // as in "(JPG)|*.jpg|". Unlike the open filter, the description is not trimmed and
                // each entry, the last included, ends in a bar.
                expected += Description(id) + " (" + Upper(ext) + ")|*." + ext + "|";
            }
        }
    }
    EXPECT_EQ(SaveDialogFilter(), expected);
}

// These literals bypass the helpers above, so a mistake shared by the helpers and the tested
// functions would still show. They depend on the names and order of the formats in the installed
// FreeImage.
TEST(DialogFilters, KnownEntriesOfThisFreeImage) {
    const std::string open = OpenDialogFilter();
    const std::string save = SaveDialogFilter();

    EXPECT_TRUE(AllExtensionsPattern().starts_with("*.;*.;*.bmp;*.ico;*.jpg;*.jif;*.jpeg;*.jpe;"));
    EXPECT_TRUE(open.starts_with("All supported formats|*.;*.;*.bmp;"));
    EXPECT_NE(
        open.find("|JPEG - JFIF Compliant(*.jpg;*.jif;*.jpeg;*.jpe)|*.jpg;*.jif;*.jpeg;*.jpe|"),
        std::string::npos);
    EXPECT_NE(open.find("|Truevision Targa(*.tga;*.targa)|*.tga;*.targa|"), std::string::npos);
    // Read-only formats are offered for opening but not for saving.
    EXPECT_NE(open.find("|C64 Koala Graphics(*.koa)|*.koa|"), std::string::npos);
    EXPECT_EQ(save.find("koa"), std::string::npos);

    EXPECT_TRUE(save.starts_with("Windows or OS/2 Bitmap (BMP)|*.bmp|Windows Icon (ICO)|*.ico|"
                                 "JPEG - JFIF Compliant (JPG)|*.jpg|"
                                 "JPEG - JFIF Compliant (JIF)|*.jif|"
                                 "JPEG - JFIF Compliant (JPEG)|*.jpeg|"
                                 "JPEG - JFIF Compliant (JPE)|*.jpe|"));
    EXPECT_NE(save.find("|Tagged Image File Format (TIF)|*.tif|"
                        "Tagged Image File Format (TIFF)|*.tiff|"),
              std::string::npos);
    EXPECT_NE(save.find("|High Dynamic Range Image (HDR)|*.hdr|"), std::string::npos);

    // Formats registered beyond the first 27 ids are offered too, for opening and, those
    // FreeImage writes, for saving.
    for (const char* beyond : {"*.exr", "*.webp", "*.jxr", "*.pfm", "*.j2k", "*.jp2"}) {
        EXPECT_NE(AllExtensionsPattern().find(beyond), std::string::npos) << beyond;
        // The leading bar ties the match to the start of a pattern. No closing bar is sought here
        // because further extensions may follow, while a save entry holds just one and can be
        // matched up to its end.
        EXPECT_NE(open.find(std::string("|") + beyond), std::string::npos) << beyond;
        EXPECT_NE(save.find(std::string("|") + beyond + "|"), std::string::npos) << beyond;
    }
    // FreeImage neither reads nor writes G3 files on their own: only the all-formats
    // pattern, which ignores readability, names them.
    EXPECT_NE(AllExtensionsPattern().find(";*.g3;"), std::string::npos);
    EXPECT_EQ(open.find("|*.g3"), std::string::npos);
    for (const char* readOnly : {"*.sgi", "*.pct", "*.3fr"}) {
        EXPECT_NE(open.find(std::string("|") + readOnly), std::string::npos) << readOnly;
        EXPECT_EQ(save.find(std::string("|") + readOnly + "|"), std::string::npos) << readOnly;
    }
}

struct PatternCase {
    int id;
    const char* pattern;
    const char* filter;
};

class ExtensionPatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(ExtensionPatternTest, PatternAndOpenEntry) {
    EXPECT_EQ(ExtensionPattern(Fif(GetParam().id)), GetParam().pattern);
    EXPECT_EQ(FormatFilter(Fif(GetParam().id)), GetParam().filter);
}

// Ids are positions in the registry, so 0 and 19 hold only while FreeImage registers its plugins
// in this order. The two ids without a format differ: -1 expects an empty filter, while 1000
// expects an entry with an empty description before "(*.)".
INSTANTIATE_TEST_SUITE_P(
    Formats, ExtensionPatternTest,
    testing::Values(PatternCase{-1, "*.", ""},
                    PatternCase{0, "*.bmp", "Windows or OS/2 Bitmap(*.bmp)|*.bmp"},
                    PatternCase{19, "*.wap;*.wbmp;*.wbm",
                                "Wireless Bitmap(*.wap;*.wbmp;*.wbm)|*.wap;*.wbmp;*.wbm"},
                    // An id FreeImage does not know.
                    PatternCase{1000, "*.", "(*.)|*."}));

namespace {
const char* PaddedFormat() {
    return "PADDED";
}
// Only the format name is supplied, since registration is given a null name and FreeImage then
// asks format_proc for it. With no load or save procedure the format can be neither read nor
// written, yet FormatFilter is still expected to describe it.
void InitPadded(Plugin* plugin, int) {
    plugin->format_proc = PaddedFormat;
}
} // namespace

TEST(DialogFilters, OpenEntryTrimsTheDescription) {
    // The plugin stays registered after this test, so later calls to Ids include it.
    const FREE_IMAGE_FORMAT fif =
        FreeImage_RegisterLocalPlugin(InitPadded, nullptr, " \t Padded Format \n", "pad,pd");
    ASSERT_NE(fif, FIF_UNKNOWN);
    EXPECT_EQ(FormatFilter(fif), "Padded Format(*.pad;*.pd)|*.pad;*.pd");
}
