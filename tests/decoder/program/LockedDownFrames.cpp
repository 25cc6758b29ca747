// Test process; trusts nothing of the file: it reads an animation as the decoder will.
//
// locked_down_frames FILE
//
// Opens FILE, locks itself down as the decoder does, then reads every frame of the file
// and composites it on the canvas. Its exit status: 0 when all the frames its file counts
// were read, 1 when fewer were, 2 when it could not start; the filter kills it for any call
// it refuses.

#include "Canvas.h"
#include "FormatHooks.h"
#include "LockDown.h"

#include <FreeImage.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0)
        return 2;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(argv[1], 0);
    if (!LockDown(0))
        return 2;
    const TFileBytes file(fd, static_cast<uint64_t>(info.st_size));
    const std::unique_ptr<TAnimation> animation = OpenAnimation(format, file);
    if (!animation)
        return 1;
    TCanvas canvas(animation->Width(), animation->Height());
    uint32_t frames = 0;
    while (const std::optional<TAnimationFrame> frame = animation->Next()) {
        canvas.Compose(*frame);
        ++frames;
    }
    return frames == animation->FrameCount() && canvas.Image() ? 0 : 1;
}
