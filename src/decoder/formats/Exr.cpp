// Decoder process: what is special about OpenEXR files; trusts none of the file.
#include "Homes.h"

#include <openexr.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// The file as OpenEXR's reader of headers reads it: by position, as pread does.
int64_t ReadAt(exr_const_context_t, void* file, void* buffer, uint64_t size, uint64_t offset,
               exr_stream_error_func_ptr_t) {
    const auto& bytes = *static_cast<const TFileBytes*>(file);
    if (offset >= bytes.Size())
        return 0;
    const uint64_t part = std::min(size, bytes.Size() - offset);
    return bytes.Read(offset, {static_cast<std::byte*>(buffer), part}) ? static_cast<int64_t>(part)
                                                                       : -1;
}

// With the size, the reader checks every length the header gives against the file.
int64_t SizeOf(exr_const_context_t, void* file) {
    return static_cast<int64_t>(static_cast<const TFileBytes*>(file)->Size());
}

void Quiet(exr_const_context_t, exr_result_t, const char*) {}

class TContext {
public:
    TContext() = default;
    TContext(const TContext&) = delete;
    TContext& operator=(const TContext&) = delete;
    ~TContext() {
        if (FContext)
            exr_finish(&FContext);
    }
    exr_context_t* Out() { return &FContext; }
    exr_context_t Get() const { return FContext; }

private:
    exr_context_t FContext = nullptr;
};

// The display window, which frames the data window: the pixels stored. FreeImage's loader
// gives the data window alone. The windows are read by OpenEXR's own reader of headers,
// strictly: by default it reads past an attribute it cannot read, and hands on the windows
// it assumes then; strictly it refuses the header, as it does one whose attributes are of
// another size than their type, which the library FreeImage loads with would read otherwise.
// The first part's, which that library loads.
std::optional<TFrame> Frame(const TFileBytes& file) {
    exr_context_initializer_t start = EXR_DEFAULT_CONTEXT_INITIALIZER;
    start.error_handler_fn = Quiet;
    start.user_data = const_cast<TFileBytes*>(&file);
    start.read_fn = ReadAt;
    start.size_fn = SizeOf;
    start.flags = EXR_CONTEXT_FLAG_STRICT_HEADER | EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
    TContext context;
    exr_attr_box2i_t data{}, display{};
    if (exr_start_read(context.Out(), "file", &start) != EXR_ERR_SUCCESS ||
        exr_get_data_window(context.Get(), 0, &data) != EXR_ERR_SUCCESS ||
        exr_get_display_window(context.Get(), 0, &display) != EXR_ERR_SUCCESS)
        return std::nullopt;
    const auto extent = [](int32_t min, int32_t max) {
        return int64_t{max} - int64_t{min} + 1;
    };
    const int64_t sizes[] = {extent(data.min.x, data.max.x), extent(data.min.y, data.max.y),
                             extent(display.min.x, display.max.x),
                             extent(display.min.y, display.max.y)};
    // The reader refuses such windows itself; FreeImage's loader would too.
    if (std::any_of(std::begin(sizes), std::end(sizes),
                    [](int64_t size) { return size < 1 || size > UINT32_MAX; }))
        return std::nullopt;
    if (std::memcmp(&data, &display, sizeof data) == 0)
        return std::nullopt;
    return TFrame{
        .imageWidth = static_cast<uint32_t>(sizes[0]),
        .imageHeight = static_cast<uint32_t>(sizes[1]),
        .width = static_cast<uint32_t>(sizes[2]),
        .height = static_cast<uint32_t>(sizes[3]),
        .left = int64_t{data.min.x} - display.min.x,
        .top = int64_t{data.min.y} - display.min.y,
    };
}

// OpenEXR allocates its scanline buffers with posix_memalign, in front of which this
// process's heap does not stand, and says so when the allocation is refused; FreeImage's
// loader hands the words on and fails. They end the message: OpenEXR's words before them
// may quote the file.
bool SaysOutOfMemory(const char* message) {
    const std::string_view words = message;
    return words.ends_with(". Failed to allocate memory for scanline buffers");
}

} // namespace

const TFormatHooks ExrHooks{
    .frame = Frame,
    .saysOutOfMemory = SaysOutOfMemory,
};
