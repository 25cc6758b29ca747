// Decoder process: what is special about GIF files; trusts none of the file.
#include "Homes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// One block of the file: an extension (kind 0x21, with its label) or an image (0x2C, its
// descriptor, colour table and data); [at, end) in the file.
struct TBlock {
    unsigned kind = 0;
    unsigned label = 0;
    uint64_t at = 0;
    uint64_t end = 0;
};

// Reads a file's blocks as they are laid out: through a window of the file, as they come a
// few bytes at a time, where much of the file is to be read; else byte by byte, reading no
// more of the file than the blocks hold.
class TBlocks {
public:
    TBlocks(const TFileBytes& file, bool windowed)
        : FFile(file), FWindowBytes(windowed ? sizeof FWindow : 0) {}
    void Seek(uint64_t at) { FAt = at; }
    bool Read(void* buffer, size_t size) {
        auto* out = static_cast<std::byte*>(buffer);
        if (FAt > FFile.Size() || size > FFile.Size() - FAt)
            return false;
        if (FWindowBytes == 0) {
            if (!FFile.Read(FAt, {out, size}))
                return false;
            FAt += size;
            return true;
        }
        while (size > 0) {
            if (FAt < FWindowAt || FAt >= FWindowAt + FWindowSize) {
                FWindowAt = FAt;
                FWindowSize = std::min<uint64_t>(FWindowBytes, FFile.Size() - FAt);
                if (!FFile.Read(FAt, {FWindow.data(), FWindowSize}))
                    return false;
            }
            const uint64_t part = std::min<uint64_t>(size, FWindowAt + FWindowSize - FAt);
            std::memcpy(out, FWindow.data() + (FAt - FWindowAt), part);
            out += part;
            size -= part;
            FAt += part;
        }
        return true;
    }
    bool Skip(uint64_t size) {
        if (FAt > FFile.Size() || size > FFile.Size() - FAt)
            return false;
        FAt += size;
        return true;
    }
    // Data sub-blocks up to the empty one that ends them.
    bool SkipSubBlocks() {
        for (;;) {
            unsigned char size = 0;
            if (!Read(&size, 1))
                return false;
            if (size == 0)
                return true;
            if (!Skip(size))
                return false;
        }
    }
    // The next block, whole within the file; none at the trailer, or where the file ends
    // or holds something else.
    std::optional<TBlock> Next() {
        TBlock block;
        block.at = FAt;
        unsigned char kind = 0;
        if (!Read(&kind, 1))
            return std::nullopt;
        block.kind = kind;
        if (kind == 0x21) {
            unsigned char label = 0;
            if (!Read(&label, 1) || !SkipSubBlocks())
                return std::nullopt;
            block.label = label;
        } else if (kind == 0x2C) {
            unsigned char descriptor[9];
            unsigned char codeSize = 0;
            if (!Read(descriptor, sizeof descriptor) ||
                ((descriptor[8] & 0x80) != 0 && !Skip(3u << ((descriptor[8] & 7) + 1))) ||
                !Read(&codeSize, 1) || !SkipSubBlocks())
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        block.end = FAt;
        return block;
    }

private:
    const TFileBytes& FFile;
    uint64_t FWindowBytes;
    uint64_t FAt = 0;
    std::array<std::byte, 4096> FWindow{};
    uint64_t FWindowAt = 0;
    uint64_t FWindowSize = 0;
};

// Image descriptors, each with its table and data, among the extensions.
uint32_t CountFrames(const TFileBytes& file, uint32_t bound, bool windowed) {
    TBlocks blocks(file, windowed);
    unsigned char header[13];
    if (!blocks.Read(header, sizeof header))
        return 1;
    if ((header[10] & 0x80) != 0 && !blocks.Skip(3u << ((header[10] & 7) + 1)))
        return 1;
    uint32_t count = 0;
    while (count < bound) {
        const std::optional<TBlock> block = blocks.Next();
        if (!block)
            break;
        if (block->kind == 0x2C)
            ++count;
    }
    return count;
}

// Part of the file, or bytes held in memory, in a stream of such parts laid end to end.
struct TPiece {
    uint64_t at = 0;
    uint64_t size = 0;
    // Where the bytes are held; none where they are the file's from at.
    const std::byte* held = nullptr;
};

constexpr std::byte Trailer[] = {std::byte{0x3B}};

// One frame of the file as a GIF of its own, as FreeImage's GIF reader reads it: the header
// and global colour table, the frame's graphic control, its image descriptor and data, and
// the trailer; read-only, through a window of the file, as that reader asks for a byte or a
// sub-block at a time.
class TFrameStream {
public:
    explicit TFrameStream(const TFileBytes& file) : FFile(file) {}
    FreeImageIO& Io() { return FIo; }
    fi_handle Handle() { return this; }
    void Reset(std::vector<TPiece> pieces) {
        FPieces = std::move(pieces);
        FSize = 0;
        for (const TPiece& piece : FPieces)
            FSize += piece.size;
        FAt = 0;
    }

private:
    static constexpr uint64_t WindowBytes = 4096;

    static unsigned ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
        auto* stream = static_cast<TFrameStream*>(handle);
        auto* out = static_cast<std::byte*>(buffer);
        unsigned items = 0;
        for (; items < count && stream->Take(out, size); ++items)
            out += size;
        return items;
    }
    static unsigned WriteProc(void*, unsigned, unsigned, fi_handle) { return 0; }
    static int SeekProc(fi_handle handle, long offset, int origin) {
        auto* stream = static_cast<TFrameStream*>(handle);
        const int64_t base = origin == SEEK_SET   ? 0
                             : origin == SEEK_CUR ? static_cast<int64_t>(stream->FAt)
                                                  : static_cast<int64_t>(stream->FSize);
        const int64_t to = base + offset;
        if (origin < SEEK_SET || origin > SEEK_END || to < 0)
            return -1;
        stream->FAt = static_cast<uint64_t>(to);
        return 0;
    }
    static long TellProc(fi_handle handle) {
        return static_cast<long>(static_cast<TFrameStream*>(handle)->FAt);
    }

    // size bytes at the position, all or none.
    bool Take(std::byte* out, unsigned size) {
        if (FAt > FSize || size > FSize - FAt)
            return false;
        uint64_t at = FAt;
        for (const TPiece& piece : FPieces) {
            if (at >= piece.size) {
                at -= piece.size;
                continue;
            }
            const uint64_t part = std::min<uint64_t>(size, piece.size - at);
            if (piece.held)
                std::memcpy(out, piece.held + at, part);
            else if (!ReadFile(piece.at + at, out, part))
                return false;
            out += part;
            size -= static_cast<unsigned>(part);
            FAt += part;
            at = 0;
            if (size == 0)
                return true;
        }
        return size == 0;
    }
    bool ReadFile(uint64_t at, std::byte* out, uint64_t size) {
        while (size > 0) {
            if (at < FWindowAt || at >= FWindowAt + FWindowSize) {
                FWindowAt = at;
                FWindowSize = std::min(WindowBytes, FFile.Size() - std::min(at, FFile.Size()));
                if (FWindowSize == 0 || !FFile.Read(at, {FWindow.data(), FWindowSize}))
                    return false;
            }
            const uint64_t part = std::min(size, FWindowAt + FWindowSize - at);
            std::memcpy(out, FWindow.data() + (at - FWindowAt), part);
            out += part;
            size -= part;
            at += part;
        }
        return true;
    }

    const TFileBytes& FFile;
    FreeImageIO FIo{ReadProc, WriteProc, SeekProc, TellProc};
    std::vector<TPiece> FPieces;
    uint64_t FSize = 0;
    uint64_t FAt = 0;
    std::array<std::byte, WindowBytes> FWindow{};
    uint64_t FWindowAt = 0;
    uint64_t FWindowSize = 0;
};

template <typename T> std::optional<T> AnimationTag(FIBITMAP* page, const char* key) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_ANIMATION, page, key, &tag) || !tag ||
        FreeImage_GetTagLength(tag) != sizeof(T) || !FreeImage_GetTagValue(tag))
        return std::nullopt;
    T value;
    std::memcpy(&value, FreeImage_GetTagValue(tag), sizeof value);
    return value;
}

// The plays a NETSCAPE (or ANIMEXTS) block's count makes, as browsers honour it: the count
// is of repeats after the first play, 0 for ever; without the block, once. FreeImage's
// multi-page reader reports the same as its Loop.
// None where the application extension [at, end) is another's.
std::optional<uint32_t> PlaysOf(const TFileBytes& file, uint64_t at, uint64_t end) {
    std::array<std::byte, 16> block;
    if (end - at != 19 || !file.Read(at + 2, block))
        return std::nullopt;
    const bool named =
        block[0] == std::byte{11} && (std::memcmp(block.data() + 1, "NETSCAPE2.0", 11) == 0 ||
                                      std::memcmp(block.data() + 1, "ANIMEXTS1.0", 11) == 0);
    if (!named || block[12] != std::byte{3} || block[13] != std::byte{1})
        return std::nullopt;
    const uint32_t count = Get16(std::span(block).subspan(14), false);
    return count == 0 ? 0 : count + 1;
}

// The frames as FreeImage's GIF reader reads them, each frame given to it as a GIF of its
// own: its multi-page reader opens the file anew, and walks all of its blocks, for every
// page, so that a frame would cost the whole file; GIF_PLAYBACK composites each frame anew
// from the last whole one before it.
class TGifAnimation final : public TAnimation {
public:
    static std::unique_ptr<TAnimation> Open(const TFileBytes& file) {
        std::array<std::byte, 13> header;
        if (!file.Read(0, header) || (std::memcmp(header.data(), "GIF87a", 6) != 0 &&
                                      std::memcmp(header.data(), "GIF89a", 6) != 0))
            return nullptr;
        const uint32_t width = Get16(std::span(header).subspan(6), false);
        const uint32_t height = Get16(std::span(header).subspan(8), false);
        // Refused before anything is allocated for it.
        if (width == 0 || height == 0 ||
            !ClaimFitsFile(FIF_GIF, uint64_t{width} * height, file.Size()))
            return nullptr;
        const auto flags = static_cast<unsigned>(header[10]);
        const uint64_t table = (flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0;
        if (13 + table > file.Size())
            return nullptr;
        auto animation = std::unique_ptr<TGifAnimation>(new TGifAnimation(file));
        animation->FWidth = width;
        animation->FHeight = height;
        animation->FFirstBlock = 13 + table;
        // Every frame's stream begins with them.
        animation->FHead.resize(animation->FFirstBlock);
        if (!file.Read(0, animation->FHead))
            return nullptr;
        // The loop's block comes before the first frame, which there must be.
        TBlocks blocks(file, true);
        blocks.Seek(animation->FFirstBlock);
        bool looped = false;
        for (;;) {
            const std::optional<TBlock> block = blocks.Next();
            if (!block)
                return nullptr;
            if (block->kind == 0x2C)
                break;
            if (const auto plays = block->label == 0xFF && !looped
                                       ? PlaysOf(file, block->at, block->end)
                                       : std::nullopt) {
                animation->FPlays = *plays;
                looped = true;
            }
        }
        animation->Rewind();
        return animation;
    }

    // Counted as Next walks the blocks, so the two agree.
    uint32_t FrameCount() const override {
        if (!FCounted) {
            FCount = CountFrames(FFile, UINT32_MAX, true);
            FCounted = true;
        }
        return FCount;
    }

    std::optional<TAnimationFrame> Next() override {
        // The frame's blocks: its graphic control, the last before it, and its image.
        std::optional<TBlock> control;
        std::optional<TBlock> image;
        FBlocks.Seek(FAt);
        while (!image) {
            const std::optional<TBlock> block = FBlocks.Next();
            if (!block)
                return std::nullopt;
            if (block->kind == 0x21 && block->label == 0xF9)
                control = block;
            else if (block->kind == 0x2C)
                image = block;
        }
        FAt = image->end;
        std::vector<TPiece> pieces{{0, FHead.size(), FHead.data()}};
        if (control)
            pieces.push_back({control->at, control->end - control->at});
        pieces.push_back({image->at, image->end - image->at});
        pieces.push_back({0, sizeof Trailer, Trailer});
        FStream->Reset(std::move(pieces));
        const TFreeImagePtr page(
            FreeImage_LoadFromHandle(FIF_GIF, &FStream->Io(), FStream->Handle(), 0));
        if (!page)
            return std::nullopt;
        TAnimationFrame frame;
        // Transparency becomes alpha.
        frame.pixels.reset(FreeImage_ConvertTo32Bits(page.get()));
        if (!frame.pixels)
            return std::nullopt;
        frame.left = AnimationTag<uint16_t>(page.get(), "FrameLeft").value_or(0);
        frame.top = AnimationTag<uint16_t>(page.get(), "FrameTop").value_or(0);
        // Unspecified (0) and the methods no version defines are left as they are, as
        // browsers leave them.
        const uint8_t disposal = AnimationTag<uint8_t>(page.get(), "DisposalMethod").value_or(0);
        frame.disposal = disposal == 2   ? TDisposal::Background
                         : disposal == 3 ? TDisposal::Previous
                                         : TDisposal::None;
        frame.blending = TBlending::Over;
        frame.fileDelay = AnimationTag<uint32_t>(page.get(), "FrameTime").value_or(0);
        frame.delay = ShownDelay(frame.fileDelay);
        return frame;
    }
    void Rewind() override { FAt = FFirstBlock; }

private:
    explicit TGifAnimation(const TFileBytes& file)
        : FFile(file), FBlocks(file, true), FStream(std::make_unique<TFrameStream>(file)) {}

    const TFileBytes& FFile;
    TBlocks FBlocks;
    std::unique_ptr<TFrameStream> FStream;
    // The header and global colour table.
    std::vector<std::byte> FHead;
    // Where the blocks after the global colour table begin, and the next frame's.
    uint64_t FFirstBlock = 0;
    uint64_t FAt = 0;
    // The count, once made: a walk through the whole file, which the first frame need not
    // wait for.
    mutable uint32_t FCount = 0;
    mutable bool FCounted = false;
};

std::unique_ptr<TAnimation> OpenAnimation(const TFileBytes& file) {
    return TGifAnimation::Open(file);
}

} // namespace

const TFormatHooks GifHooks{
    // Each 12-bit LZW code stands for 4096 pixels at most: 2731 a byte. The logical screen,
    // which the frames need not fill, twice that.
    .maxPixelsPerByte = uint64_t{1} << 13,
    .countPages = [](const TFileBytes& file,
                     uint32_t bound) { return CountFrames(file, bound, false); },
    .openAnimation = OpenAnimation,
};
