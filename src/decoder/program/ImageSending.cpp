// Decoder process; says only what it knows.
#include "ImageSending.h"

#include "Channel.h"
#include "DecoderFds.h"
#include "ImageWriter.h"
#include "RecordWriter.h"
#include "SharedHeap.h"

#include <algorithm>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t ProgressStep = uint64_t{4} << 20;

// Pixels to write below which the program is told of the image only once they are all there.
constexpr uint64_t SmallImageBytes = uint64_t{1} << 20;

void WritePixels(std::span<const std::byte> bytes, uint64_t offset) {
    if (!WriteAll(DecoderPixelFd, bytes, offset, true))
        Finish(TDecoderExit::SendFailed);
}

} // namespace

void SendImage(FIBITMAP* image, const TDecodedFacts& facts) {
    const std::optional<TEncodedImage> encoded =
        EncodeImage(image, SharedHeapOffset, SharedHeapEnd());
    if (!encoded)
        Finish(TDecoderExit::LoadFailed);
    if (encoded->pixelBytes > SharedHeapEnd() &&
        ftruncate(DecoderPixelFd, static_cast<off_t>(encoded->pixelBytes)) != 0)
        Finish(TDecoderExit::SendFailed);
    // A small image is written whole and then told in one message: one wake-up of the
    // program rather than one a record.
    if (encoded->pixelBytes - encoded->freeFrom < SmallImageBytes) {
        for (const TPixelBlock& block : encoded->blocks)
            if (!block.inPlace)
                WritePixels({block.data, block.size}, block.offset);
        std::vector<std::byte> message = EncodeFacts(facts);
        const std::vector<std::byte> progress = EncodeProgress(encoded->pixelBytes);
        message.insert(message.end(), encoded->record.begin(), encoded->record.end());
        message.insert(message.end(), progress.begin(), progress.end());
        Send(message);
        Finish(TDecoderExit::Sent);
    }
    // What lies in place is there already; the rest is written in pieces, so the program
    // copies each while the next is written.
    Send(EncodeFacts(facts));
    Send(encoded->record);
    Send(EncodeProgress(encoded->freeFrom));
    for (const TPixelBlock& block : encoded->blocks) {
        for (uint64_t done = 0; !block.inPlace && done < block.size;) {
            const uint64_t piece = std::min(ProgressStep, block.size - done);
            WritePixels({block.data + done, piece}, block.offset + done);
            done += piece;
            Send(EncodeProgress(block.offset + done));
        }
    }
    Send(EncodeProgress(encoded->pixelBytes));
    Finish(TDecoderExit::Sent);
}
