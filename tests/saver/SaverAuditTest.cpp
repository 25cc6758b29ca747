// The saver writes every image every writer takes from inside its lock-down: its audit build,
// whose filter reports instead of killing what it would refuse, is refused nothing, and the
// saver writes the same bytes as FreeImage does in this process.
#include "ImageTesting.h"
#include "ImageWriter.h"
#include "SaveProcess.h"
#include "SaverExit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// One kind of image to try on a writer. The name ends up in file names that are opened with O_EXCL
// within one folder, so it has to be unique in Kinds.
struct TKind {
    const char* name;
    FREE_IMAGE_TYPE type;
    int bpp;
};

// A type or depth without a row here is not tried on any writer.
const TKind Kinds[] = {
    {"Bitmap1", FIT_BITMAP, 1},   {"Bitmap4", FIT_BITMAP, 4},   {"Bitmap8", FIT_BITMAP, 8},
    {"Bitmap16", FIT_BITMAP, 16}, {"Bitmap24", FIT_BITMAP, 24}, {"Bitmap32", FIT_BITMAP, 32},
    {"UInt16", FIT_UINT16, 16},   {"Float", FIT_FLOAT, 32},     {"Rgb16", FIT_RGB16, 48},
    {"Rgba16", FIT_RGBA16, 64},   {"RgbF", FIT_RGBF, 96},       {"RgbaF", FIT_RGBAF, 128},
};

// For standard bitmaps FreeImage is asked about the writer and the depth, for the other types
// about the type alone, since there the type fixes the depth: FIT_RGB16 is 48 bits and nothing
// else.
bool CanWrite(FREE_IMAGE_FORMAT format, const TKind& kind) {
    return kind.type == FIT_BITMAP ? FreeImage_FIFSupportsWriting(format) &&
                                         FreeImage_FIFSupportsExportBPP(format, kind.bpp)
                                   : FreeImage_FIFSupportsExportType(format, kind.type);
}

// Reads from offset 0 with pread, so it does not matter where earlier writes left the descriptor's
// own position. A read error ends the loop as the end of the file does, and gives what was read up
// to then.
std::vector<std::byte> Contents(int fd) {
    std::vector<std::byte> bytes;
    std::byte chunk[65536];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, chunk, sizeof chunk, at);
        if (got <= 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + got);
        at += got;
    }
}

// Runs the audit saver on image, as the program runs the saver, with its error output here;
// what it said, and its exit status.
std::pair<std::string, int> Audit(FIBITMAP* image, FREE_IMAGE_FORMAT format, int output) {
    // The image travels in two parts: a record, and blocks of pixels that each have their own
    // offset in the pixel file.
    const std::optional<TEncodedImage> encoded = EncodeImage(image);
    if (!encoded)
        return {"not sent", -1};
    const int record = memfd_create("record", MFD_CLOEXEC);
    const int pixels = memfd_create("pixels", MFD_CLOEXEC);
    int errors[2];
    // The pixel file gets its full size before any block is written, so bytes that no block covers
    // read as zero. An image without pixel bytes still gets a file of one byte.
    if (record < 0 || pixels < 0 || pipe2(errors, O_CLOEXEC) != 0 ||
        pwrite(record, encoded->record.data(), encoded->record.size(), 0) !=
            static_cast<ssize_t>(encoded->record.size()) ||
        ftruncate(pixels, static_cast<off_t>(std::max<uint64_t>(encoded->pixelBytes, 1))) != 0)
        return {"not set up", -1};
    for (const TPixelBlock& block : encoded->blocks)
        if (pwrite(pixels, block.data, block.size, static_cast<off_t>(block.offset)) !=
            static_cast<ssize_t>(block.size))
            return {"not set up", -1};
    // Made before the fork, so the child only has to point at it.
    const std::string formatArgument = std::to_string(format);
    const pid_t pid = fork();
    if (pid == 0) {
        // The descriptors are first copied to 10 and above, because the originals may themselves
        // be 3, 4 or 5. With output at 3, for instance, a direct dup2 of record to 3 would close
        // output before it was moved. The copies also lack close-on-exec, so 3 to 5 survive
        // execve. A failed fcntl gives -1, which dup2 turns down, and the child exits with 120.
        const int moved[] = {fcntl(record, F_DUPFD, 10), fcntl(pixels, F_DUPFD, 10),
                             fcntl(output, F_DUPFD, 10), fcntl(errors[1], F_DUPFD, 10)};
        if (dup2(moved[0], 3) != 3 || dup2(moved[1], 4) != 4 || dup2(moved[2], 5) != 5 ||
            dup2(moved[3], STDERR_FILENO) != STDERR_FILENO)
            _exit(120);
        // Drops the copies at 10 and above and both ends of the pipe, leaving standard error as
        // the child's only hold on it.
        closefrom(6);
        char* argv[] = {const_cast<char*>(PIXMELD_SAVER_AUDIT),
                        const_cast<char*>(formatArgument.c_str()), const_cast<char*>("0"), nullptr};
        char* envp[] = {nullptr};
        execve(argv[0], argv, envp);
        // Reached only if execve failed. _exit keeps the child from running the exit handlers of
        // the test process it is a copy of.
        _exit(121);
    }
    // As long as this process held the writing end, the read below would never see the end of the
    // pipe.
    close(errors[1]);
    close(record);
    close(pixels);
    std::string said;
    char chunk[4096];
    // The pipe is emptied before the child is waited for: a child with more to say than the pipe
    // holds would block in its write, and waiting first would then never end.
    for (ssize_t got; (got = read(errors[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        said.append(chunk, static_cast<size_t>(got));
    }
    close(errors[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // This is the raw status from waitpid, to be taken apart with WIFEXITED and the like. The -1
    // of the early returns does not count as an exit, so the caller's assertion fails on it.
    return {said, status};
}

class SaverAudit : public testing::TestWithParam<FREE_IMAGE_FORMAT> {};

// Each kind is saved three times: by FreeImage in this process, which sets what to expect, by the
// audit build, and by the saver through SaveInSubprocess. A writer that refuses an image here has
// to refuse it in both saver runs too.
TEST_P(SaverAudit, IsRefusedNothingAndWritesAsFreeImageDoes) {
    const FREE_IMAGE_FORMAT format = GetParam();
    TTempDir dir;
    int kinds = 0;
    for (const TKind& kind : Kinds) {
        // The PSD writer reads past 1-bit rows; the holder hands it 8 bits instead.
        if (!CanWrite(format, kind) || (format == FIF_PSD && kind.bpp == 1))
            continue;
        // Counts the kinds really tried, so that a format for which all of them are skipped fails
        // at the end instead of passing untested.
        ++kinds;
        SCOPED_TRACE(kind.name);
        // JPEG 2000 refuses images under 32 pixels a side.
        const TFreeImagePtr image = MakeImage(kind.type, 48, 40, kind.bpp);
        ASSERT_TRUE(image);
        // Empty bytes stand for a refusal by the writer, and the checks below choose the outcome
        // they expect by that.
        const std::vector<std::byte> expected = SavedBytes(image.get(), format, 0, dir);

        const std::string audited = dir.File(std::string("audited-") + kind.name);
        const int output = open(audited.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(output, 0);
        const auto [said, status] = Audit(image.get(), format, output);
        close(output);
        // The audit build is not killed for a forbidden call, so its exit status alone would not
        // show one; what it printed has to be searched.
        EXPECT_EQ(said.find("refused"), std::string::npos) << said;
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status),
                  static_cast<int>(expected.empty() ? TSaverExit::Refused : TSaverExit::Saved));

        // The saver itself, as the program runs it, locked down and killed at a refusal.
        const std::string saved = dir.File(std::string("saved-") + kind.name);
        const int file = open(saved.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        TSaveControl control;
        int error = 0;
        const TSaveOutcome outcome = SaveInSubprocess(image.get(), format, 0, file, control, error);
        EXPECT_EQ(outcome, expected.empty() ? TSaveOutcome::Refused : TSaveOutcome::Saved)
            << "error " << error;
        // What a writer that refused wrote meanwhile is the program's to throw away.
        if (!expected.empty()) {
            EXPECT_TRUE(Contents(file) == expected) << "not the bytes FreeImage writes here";
        }
        close(file);
    }
    RecordProperty("kinds", kinds);
    EXPECT_GT(kinds, 0) << "no kind of image this test makes is one this writer takes";
}

INSTANTIATE_TEST_SUITE_P(Writable, SaverAudit, testing::ValuesIn(WritableFormats()),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so a format called JPEG-XR becomes JPEGXR.
                             std::string name = FreeImage_GetFormatFromFIF(info.param);
                             std::erase_if(name, [](char c) { return !std::isalnum(c); });
                             return name;
                         });

} // namespace
