// An open costs one decode of the file: the decoder reads about the file's size of it in all,
// its loaders' reads and its own together, however the file's layout is found before the
// load. FreeImage's header-only read of a JPEG of several scans decodes all of them, and
// that of a true-colour XPM parses its colour table, most of the file: a decoder that used
// them would read such files twice, or nearly.
#include "DecoderOpen.h"
#include "TestNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class ReadOnce : public testing::TestWithParam<std::string> {};

TEST_P(ReadOnce, TheFileIsReadOnce) {
    const std::string path = (fs::path(PIXMELD_FIXTURES) / GetParam()).string();
    TLoadRequest request;
    request.asks = WindowAsks;
    const TDecodeResult result = DecodeFile(path, request);
    ASSERT_TRUE(result.image) << LoadStatusName(result.outcome.status);
    const uint64_t size = fs::file_size(path);
    const uint64_t read = result.outcome.facts.bytesRead;
    // The loader reads the whole file; the segments the decoder reads itself add little.
    EXPECT_GE(read, size);
    EXPECT_LE(read, size + size / 20) << read << " bytes read of " << size;
}

INSTANTIATE_TEST_SUITE_P(Files, ReadOnce,
                         testing::Values("jpeg/progressive.jpg", "jpeg/many-scans.jpg",
                                         "memory/progressive.jpg", "xpm/true-colour.xpm"),
                         [](const auto& info) { return TestNameOf(info.param); });

} // namespace
