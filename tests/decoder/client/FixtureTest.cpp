// Every fixture file beside which lies its expected outcome (NAME.expected, see
// tests/fixtures/README) is opened as the window opens files, through the real decoder, and
// must end as the expectation says, within the caps the program sets from the file's size.
// A new case is a file and its expectation. Some fixtures are hostile: never read them in
// this process.
#include "DecoderOpen.h"
#include "FormatHooks.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* Suffix = ".expected";
// NAME.page-N.expected is the expectation of page N of NAME, 1 for the first.
constexpr std::string_view PageMark = ".page-";

// The expectation files under the fixtures folder, by their fixture's path within it.
std::vector<std::string> Cases() {
    std::vector<std::string> cases;
    for (const auto& entry : fs::recursive_directory_iterator(PIXMELD_FIXTURES))
        if (entry.is_regular_file() && entry.path().extension() == Suffix)
            cases.push_back(
                fs::relative(entry.path(), PIXMELD_FIXTURES).replace_extension().string());
    std::sort(cases.begin(), cases.end());
    return cases;
}

// The fixture a case opens, and its page, 0 for the first.
struct TOpened {
    fs::path file;
    uint32_t page = 0;
};

TOpened OpenedBy(const std::string& name) {
    const size_t mark = name.rfind(PageMark);
    const std::string number =
        mark == std::string::npos ? std::string() : name.substr(mark + PageMark.size());
    const bool paged =
        !number.empty() && number.size() < 6 &&
        std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::stoul(number) > 0;
    if (!paged)
        return {fs::path(PIXMELD_FIXTURES) / name, 0};
    return {fs::path(PIXMELD_FIXTURES) / name.substr(0, mark),
            static_cast<uint32_t>(std::stoul(number)) - 1};
}

struct TExpectation {
    // In the file's order; a key may come more than once.
    std::multimap<std::string, std::string> values;
    std::vector<std::string> errors;

    std::optional<std::string> Take(const std::string& key) {
        const auto found = values.find(key);
        if (found == values.end())
            return std::nullopt;
        std::string value = found->second;
        values.erase(found);
        return value;
    }
};

// "key: value" lines; blank lines and those starting with # are passed over.
TExpectation ReadExpectation(const fs::path& path) {
    TExpectation expectation;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            expectation.errors.push_back("not a key and value: " + line);
            continue;
        }
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        expectation.values.emplace(line.substr(0, colon), value);
    }
    return expectation;
}

std::string Describe(const TDecodeResult& result) {
    std::ostringstream out;
    out << LoadStatusName(result.outcome.status) << ", decoder ";
    switch (result.end) {
    case TDecoderEnd::Exited:
        out << "exited with " << result.exitCode;
        break;
    case TDecoderEnd::Signalled:
        out << "killed by signal " << result.signal;
        break;
    case TDecoderEnd::TimedOut:
        out << "killed at the wall-clock cap";
        break;
    case TDecoderEnd::BadOutput:
        out << "killed for its output";
        break;
    case TDecoderEnd::Stopped:
        out << "stopped by the program";
        break;
    case TDecoderEnd::NotStarted:
        out << "not started";
        break;
    }
    return out.str();
}

std::string YesNo(bool value) {
    return value ? "yes" : "no";
}

std::string Metadata(const TLoadFacts& facts) {
    return facts.Has(FactMetadataLeftOut) ? "left out" : "kept";
}

// The reader that read the image: FreeImage's loader, or the format's own by its name.
std::string ReaderOf(const TLoadFacts& facts) {
    const char* own = FormatHooks(facts.format).ownReader.name;
    return !facts.Has(FactOwnReader) ? "FreeImage" : own ? own : "own";
}

// "X,Y = R G B A [within N]": the pixel at X, Y from the top left, in 8 bits a channel, to
// within N levels of each.
void ExpectPixel(FIBITMAP* image, const std::string& expectation) {
    unsigned x = 0, y = 0, r = 0, g = 0, b = 0, a = 0, within = 0;
    char comma = 0, equals = 0;
    std::istringstream in(expectation);
    in >> x >> comma >> y >> equals >> r >> g >> b >> a;
    const bool read = !in.fail() && comma == ',' && equals == '=';
    std::string word;
    const bool tolerance = static_cast<bool>(in >> word);
    ASSERT_TRUE(read && (!tolerance || (word == "within" && in >> within)))
        << "not a pixel: " << expectation;
    ASSERT_LT(x, FreeImage_GetWidth(image));
    ASSERT_LT(y, FreeImage_GetHeight(image));
    const int row = static_cast<int>(FreeImage_GetHeight(image) - 1 - y);
    unsigned actual[4] = {};
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
    if (type == FIT_RGBF || type == FIT_RGBAF) {
        // FreeImage converts these only by tone mapping: 0 to 1 is taken for black to white,
        // as netpbm and ImageMagick take it.
        const TFreeImagePtr floats(FreeImage_ConvertToRGBAF(image));
        ASSERT_TRUE(floats);
        const FIRGBAF& pixel =
            reinterpret_cast<const FIRGBAF*>(FreeImage_GetScanLine(floats.get(), row))[x];
        int i = 0;
        for (const float sample : {pixel.red, pixel.green, pixel.blue, pixel.alpha})
            actual[i++] = static_cast<unsigned>(std::lround(std::clamp(sample, 0.0f, 1.0f) * 255));
    } else {
        TFreeImagePtr standard(type == FIT_BITMAP ? nullptr
                                                  : FreeImage_ConvertToStandardType(image, TRUE));
        const TFreeImagePtr colours(FreeImage_ConvertTo32Bits(standard ? standard.get() : image));
        ASSERT_TRUE(colours);
        RGBQUAD pixel{};
        FreeImage_GetPixelColor(colours.get(), x, static_cast<unsigned>(row), &pixel);
        actual[0] = pixel.rgbRed;
        actual[1] = pixel.rgbGreen;
        actual[2] = pixel.rgbBlue;
        actual[3] = pixel.rgbReserved;
    }
    const unsigned wanted[] = {r, g, b, a};
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(actual[i] > wanted[i] ? actual[i] - wanted[i] : wanted[i] - actual[i], within)
            << "pixel " << x << "," << y << " is " << actual[0] << " " << actual[1] << " "
            << actual[2] << " " << actual[3] << ", not " << expectation;
}

// Each decoder may fill half the memory before its caps stop it, so the tests that open the
// hostile files, which run in parallel processes, take turns.
class TTurn {
public:
    TTurn() : FFd(open(PIXMELD_TEST_LOCK, O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        if (FFd >= 0)
            flock(FFd, LOCK_EX);
    }
    ~TTurn() {
        if (FFd >= 0)
            close(FFd);
    }
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;

private:
    int FFd;
};

class Fixture : public testing::TestWithParam<std::string> {};

TEST_P(Fixture, OpensAsItsExpectationSays) {
    const auto [file, page] = OpenedBy(GetParam());
    TExpectation expected =
        ReadExpectation((fs::path(PIXMELD_FIXTURES) / GetParam()).string() + Suffix);
    for (const std::string& error : expected.errors)
        ADD_FAILURE() << error;
    const TDecoderLimits limits = TDecoderLimits::Defaults();
    TLoadRequest request;
    request.asks = WindowAsks;
    request.page = page;

    const TTurn turn;
    const auto start = std::chrono::steady_clock::now();
    const TDecodeResult result = DecodeFile(file.string(), request, limits);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const TLoadFacts& facts = result.outcome.facts;
    // What it opened as, whatever was expected, for whoever writes a new expectation.
    RecordProperty("outcome", Describe(result));
    if (result.image)
        RecordProperty("size", std::to_string(FreeImage_GetWidth(result.image.get())) + " x " +
                                   std::to_string(FreeImage_GetHeight(result.image.get())));
    RecordProperty("pages", std::to_string(facts.pages));
    RecordProperty("page", std::to_string(facts.page + 1));
    RecordProperty("upright", YesNo(facts.Has(FactTurnedUpright)));
    RecordProperty("cmyk", YesNo(facts.Has(FactFromCmyk)));
    RecordProperty("metadata", Metadata(facts));
    RecordProperty("reader", ReaderOf(facts));

    const std::optional<std::string> status = expected.Take("status");
    ASSERT_TRUE(status) << "no status in the expectation";
    EXPECT_EQ(LoadStatusName(result.outcome.status), *status) << Describe(result);
    EXPECT_EQ(result.image != nullptr, IsLoaded(result.outcome.status));
    if (const auto size = expected.Take("size")) {
        ASSERT_TRUE(result.image) << Describe(result);
        EXPECT_EQ(std::to_string(FreeImage_GetWidth(result.image.get())) + " x " +
                      std::to_string(FreeImage_GetHeight(result.image.get())),
                  *size);
    }
    if (const auto pages = expected.Take("pages")) {
        EXPECT_EQ(std::to_string(facts.pages), *pages);
    }
    if (const auto shown = expected.Take("page")) {
        EXPECT_EQ(std::to_string(facts.page + 1), *shown);
    }
    if (const auto upright = expected.Take("upright")) {
        EXPECT_EQ(YesNo(facts.Has(FactTurnedUpright)), *upright);
    }
    if (const auto cmyk = expected.Take("cmyk")) {
        EXPECT_EQ(YesNo(facts.Has(FactFromCmyk)), *cmyk);
    }
    if (const auto metadata = expected.Take("metadata")) {
        EXPECT_EQ(Metadata(facts), *metadata);
    }
    if (const auto reader = expected.Take("reader")) {
        EXPECT_EQ(ReaderOf(facts), *reader);
    }
    while (const auto pixel = expected.Take("pixel")) {
        ASSERT_TRUE(result.image) << Describe(result);
        ExpectPixel(result.image.get(), *pixel);
    }
    for (const auto& [key, value] : expected.values)
        ADD_FAILURE() << "unknown key " << key;

    // The caps are the program's, from the file's size alone: whatever the decoder says
    // about the image, it gets no more than the most any file of this size could.
    const uint64_t most = limits.CountedPixels(UINT64_MAX, FIF_UNKNOWN, fs::file_size(file));
    EXPECT_LE(result.decoderCpuSeconds, limits.CpuSecondsFor(most) + 1) << Describe(result);
    EXPECT_LT(elapsed, limits.WallClockFor(most) + limits.graceAtEnd + 5s);
    // Its memory follows what it declared: what the largest image of the declared size may
    // be granted, or what a decoder declaring none may.
    const bool declared = facts.width > 0 && facts.height > 0;
    const TMemoryCaps allowed = limits.GrantedMemory(
        declared ? std::optional(uint64_t{facts.width} * facts.height * 16) : std::nullopt,
        facts.format);
    EXPECT_LE(result.decoderPeakBytes, allowed.sharedBytes + allowed.addressBytes)
        << Describe(result);
}

INSTANTIATE_TEST_SUITE_P(Files, Fixture, testing::ValuesIn(Cases()),
                         [](const auto& info) { return TestNameOf(info.param); });

// Every picture among the fixtures says what it must open as: a file added without its
// expectation is a case nobody runs.
TEST(Fixtures, EachHasItsExpectation) {
    for (const auto& entry : fs::recursive_directory_iterator(PIXMELD_FIXTURES)) {
        const fs::path& path = entry.path();
        const std::string name = path.filename().string();
        if (!entry.is_regular_file() || path.extension() == Suffix || name == "README" ||
            path.extension() == ".md")
            continue;
        EXPECT_TRUE(fs::exists(path.string() + Suffix))
            << fs::relative(path, PIXMELD_FIXTURES) << " has no expectation";
    }
}

} // namespace
