// libFuzzer target for the program's reader of what the decoder process sends: any bytes,
// as records and shared memory, must be refused or read without a fault.
#include "FuzzInput.h"
#include "ImageReader.h"
#include "RecordReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = std::as_bytes(std::span(data, size));
    // Small caps keep each run quick; the checks are the same at any size.
    TWireCaps caps;
    caps.maxPixels = uint64_t{1} << 16;
    caps.maxTags = 256;

    RecordSize(bytes);
    const std::optional<TFuzzInput> input = SplitFuzzInput(bytes);
    if (!input)
        return 0;
    DecodeDetected(input->record);
    DecodeProgress(input->record);
    DecodeWarning(input->record);
    IsMemoryWanted(input->record);
    if (const std::optional<TLayout> layout = DecodeLayout(input->record)) {
        LayoutBytes(*layout, caps);
        AllocateLayout(*layout, caps, input->pixels.size());
    }

    DecodeImage(input->record, input->pixels, caps);
    // The same in two pieces, split where the last byte says.
    std::optional<TPendingImage> pending = PrepareImage(input->record, caps, input->pixels.size());
    if (pending) {
        const uint64_t split = input->pixels.size() * std::to_integer<uint8_t>(bytes.back()) / 255;
        pending->CopyPixels(input->pixels, split);
        pending->CopyPixels(input->pixels, input->pixels.size());
        pending->Take();
    }
    return 0;
}
