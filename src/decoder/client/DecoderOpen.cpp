// In the program: opens a file through a decoder process; trusts nothing the decoder sends.
#include "DecoderOpen.h"

#include "DecoderPool.h"
#include "DecoderSession.h"
#include "FormatHooks.h"
#include "ImageReader.h"
#include "LargeBlocks.h"
#include "PixelMapping.h"
#include "RecordReader.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Copied and given back in pieces of this size, so that the image is in memory about once
// while it travels rather than twice.
constexpr uint64_t CopyPiece = uint64_t{16} << 20;

// The file's part of the progress; receiving the image is the rest.
constexpr double ReadingShare = 0.9;

// The first byte at or after at that belongs to the image or its thumbnail; UINT64_MAX
// when none does.
uint64_t NextImageByte(const TPendingImage& pending, uint64_t at) {
    uint64_t next = UINT64_MAX;
    for (const TPendingImage::TTarget& target : pending.Targets())
        if (target.offset + target.size > at)
            next = std::min(next, std::max(at, target.offset));
    return next;
}

// The parts of [begin, end) that belong to the image or its thumbnail and are not mapped
// into it already.
std::vector<std::pair<uint64_t, uint64_t>> ImageParts(const TPendingImage& pending, uint64_t begin,
                                                      uint64_t end) {
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    for (const TPendingImage::TTarget& target : pending.Targets()) {
        const uint64_t from = std::max(begin, target.offset);
        const uint64_t to = std::min(end, target.offset + target.size);
        if (from < to)
            for (const auto& part : pending.NotInPlace(from, to))
                parts.push_back(part);
    }
    return parts;
}

// Whether an open of format has a measure of how far it has got (readsAllFirst).
bool IsMeasured(FREE_IMAGE_FORMAT format) {
    return !FormatHooks(format).readsAllFirst;
}

struct TReceived {
    TFreeImagePtr image;
    bool tooLarge = false;
};

// Whether an image of this layout is one the decoder may make of the one it declared: the
// same pixels, turned a quarter or not, converted from CMYK or widened for the turn (4 and
// 16 bits a pixel become 8 and 24), so no more than twice its bytes.
bool MadeOfDeclared(const TLayout& image, const TLayout& declared, const TWireCaps& caps) {
    const bool samePixels = (image.width == declared.width && image.height == declared.height) ||
                            (image.width == declared.height && image.height == declared.width);
    const std::optional<uint64_t> imageBytes = LayoutBytes(image, caps);
    const std::optional<uint64_t> declaredBytes = LayoutBytes(declared, caps);
    return samePixels && imageBytes && declaredBytes && *imageBytes <= 2 * *declaredBytes;
}

// Reads the records that follow detection into an image, copying its pixels as the
// decoder reports them written, and what they tell into facts; no image when anything is
// amiss.
TReceived ReceiveImage(TDecoderSession& session, const TDecoderLimits& limits, uint64_t fileBytes,
                       TDecodeControl* control, TLoadFacts& facts) {
    TReceived received;
    bool toldFacts = false;
    std::optional<TLayout> declared;
    // A loader that reads the whole file before it decodes gives no measure of its work: the
    // open stays at 0, shown as busy, until it ends.
    const bool measured = IsMeasured(facts.format);
    // The same bound the decoder holds a header to, which a decoder taken over skips.
    const auto fitsFile = [&](const TLayout& layout) {
        return ClaimFitsFile(facts.format, uint64_t{layout.width} * layout.height, fileBytes);
    };
    // What a decoder that breaks the wire's rules told is not taken: its words, its sizes.
    const TLoadFacts before = facts;
    const auto Broken = [&facts, &before] {
        facts = before;
        return TReceived{};
    };
    TFreeImagePtr preallocated;
    std::optional<TPendingImage> pending;
    std::unique_ptr<TMapping> pixels;
    uint64_t copied = 0;
    bool mappedAny = false;
    // The program's own copy of a large image faults in huge pages.
    const TLargeBlockScope largeBlocks;
    const auto refuse = [&](uint32_t width, uint32_t height) {
        facts.width = width;
        facts.height = height;
        received.tooLarge = uint64_t{width} * height > limits.wire.maxPixels;
        return received.tooLarge;
    };
    while (const auto record = session.NextRecord()) {
        if (control)
            control->SetProgress(control->Progress());
        switch (RecordKindOf(*record)) {
        case TRecordKind::Facts: {
            const std::optional<TDecodedFacts> decoded = DecodeFacts(*record);
            if (!decoded || pending || toldFacts)
                return Broken();
            static_cast<TDecodedFacts&>(facts) = *decoded;
            toldFacts = true;
            break;
        }
        case TRecordKind::Warning: {
            std::optional<std::string> warning = DecodeWarning(*record);
            if (!warning || toldFacts || facts.warnings.size() == MaxWarnings)
                return Broken();
            facts.warnings.push_back(std::move(*warning));
            break;
        }
        case TRecordKind::Reading: {
            const std::optional<uint64_t> position = DecodeReading(*record);
            if (!position || toldFacts)
                return Broken();
            if (control && measured && fileBytes > 0)
                control->SetProgress(ReadingShare *
                                     std::min(1.0, static_cast<double>(*position) / fileBytes));
            break;
        }
        case TRecordKind::Layout: {
            const std::optional<TLayout> layout = DecodeLayout(*record);
            if (!layout || toldFacts || declared || !fitsFile(*layout))
                return Broken();
            if (refuse(layout->width, layout->height))
                return received;
            declared = layout;
            session.DeclareLayout(*layout);
            preallocated = AllocateLayout(*layout, limits.wire, limits.preallocateBytes);
            break;
        }
        case TRecordKind::OwnReader:
            if (!IsOwnReader(*record) || facts.ownReaderTried || declared || toldFacts)
                return Broken();
            facts.ownReaderTried = true;
            break;
        case TRecordKind::MemoryWanted:
            if (!IsMemoryWanted(*record) || toldFacts || !session.GrantMemory())
                return Broken();
            break;
        case TRecordKind::Image: {
            TImageFixed fixed;
            if (!pending && record->size() >= RecordHeaderSize + sizeof fixed) {
                std::memcpy(&fixed, record->data() + RecordHeaderSize, sizeof fixed);
                if (refuse(fixed.layout.width, fixed.layout.height))
                    return received;
            }
            // Of the layout declared, when there was one, and never more than the file holds.
            if (pending || !toldFacts || record->size() < RecordHeaderSize + sizeof fixed ||
                (declared && !MadeOfDeclared(fixed.layout, *declared, limits.wire)) ||
                !fitsFile(fixed.layout) ||
                !(pixels = MapPixels(session.PixelFd(), limits.memoryBytes)))
                return Broken();
            pending =
                PrepareImage(*record, limits.wire, pixels->Bytes().size(), std::move(preallocated));
            if (!pending)
                return Broken();
            // Where the pixels lie at the same place within a page on both sides, their
            // pages are mapped into the image rather than copied.
            for (const TPendingImage::TTarget& target : pending->Targets()) {
                auto* bits = reinterpret_cast<std::byte*>(FreeImage_GetBits(target.image));
                const std::optional<std::span<std::byte>> mapped =
                    MapIntoLargeBlock(bits, target.size, session.PixelFd(), target.offset);
                if (!mapped)
                    return Broken();
                if (mapped->empty())
                    continue;
                mappedAny = true;
                const uint64_t at = target.offset + static_cast<uint64_t>(mapped->data() - bits);
                pending->MarkInPlace(at, at + mapped->size());
            }
            break;
        }
        case TRecordKind::Progress: {
            const std::optional<uint64_t> written = DecodeProgress(*record);
            if (!written || !pending || *written < copied || *written > pixels->Bytes().size())
                return Broken();
            while (copied < *written) {
                if (control && control->Cancelled())
                    return Broken();
                // Only the image's own bytes are worked on: what lies between them is the
                // decoder's, however much it claims.
                const uint64_t next = NextImageByte(*pending, copied);
                const uint64_t upTo =
                    next >= *written ? *written : std::min(*written, next + CopyPiece);
                const auto parts = ImageParts(*pending, copied, upTo);
                for (const auto& [from, to] : parts)
                    if (!pixels->Fetch(from, to - from))
                        return Broken();
                if (!pending->CopyPixels(pixels->Bytes(), upTo))
                    return Broken();
                // Copied pages are given back at once; those mapped into the image stay.
                const uint64_t begin = copied & ~(PageSize - 1);
                const uint64_t end = upTo == pixels->Bytes().size() ? upTo : upTo & ~(PageSize - 1);
                for (const auto& [from, to] : ImageParts(*pending, begin, end))
                    pixels->GiveBack(from, to - from);
                copied = upTo;
                if (control && measured && pending->PixelBytes() > 0)
                    control->SetProgress(
                        ReadingShare +
                        (1 - ReadingShare) *
                            std::min(1.0, static_cast<double>(copied) / pending->PixelBytes()));
            }
            if (*written >= pending->PixelBytes()) {
                // The decoder has nothing more to say, and the image is whole and checked.
                // Pages mapped from its memory are handed over only once it is gone, when
                // nothing it runs can change them; a copy needs no wait for its end, which
                // would cost a small image more than its whole open.
                if (mappedAny && !session.EndBeforeHandOver())
                    return Broken();
                session.Release();
                facts.droppedTags = pending->DroppedTags();
                received.image = pending->Take();
                return received;
            }
            break;
        }
        case TRecordKind::Ready:
        case TRecordKind::Detected:
        default:
            // Out of turn, or a kind the wire does not have: the bytes are the decoder's.
            return Broken();
        }
    }
    return received;
}

// Opens the file for the decoder, refusing what it cannot read; the reason when it cannot.
// The name is looked up once, without opening what it names: opening a device can act on it
// (a serial line raises DTR, which resets some boards), and a FIFO blocks. Only a regular
// file is then opened, through the descriptor, so the name cannot change under the check.
TFd OpenForDecoder(const std::string& fileName, TLoadOutcome& result, uint64_t& bytes) {
    const TFd path(open(fileName.c_str(), O_PATH | O_CLOEXEC));
    struct stat info {};
    if (!path.Valid() || fstat(path.Get(), &info) != 0) {
        result.status = TLoadStatus::CannotRead;
        result.error = errno;
        return {};
    }
    if (S_ISDIR(info.st_mode)) {
        result.status = TLoadStatus::CannotRead;
        result.error = EISDIR;
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = TLoadStatus::NotAFile;
        return {};
    }
    if (info.st_size == 0) {
        result.status = TLoadStatus::Empty;
        return {};
    }
    const std::string self = "/proc/self/fd/" + std::to_string(path.Get());
    TFd file(open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.Valid()) {
        result.status = TLoadStatus::CannotRead;
        result.error = errno;
        return {};
    }
    bytes = static_cast<uint64_t>(info.st_size);
    return file;
}

// Reads what the decoder that has the file says, into result.
void ReceiveFromDecoder(TDecoderSession& session, TDecodeResult& result,
                        FREE_IMAGE_FORMAT extensionFormat, uint64_t fileBytes,
                        const TDecoderLimits& limits, TDecodeControl* control) {
    TLoadOutcome& outcome = result.outcome;
    const std::optional<std::span<const std::byte>> record = session.NextRecord();
    const std::optional<FREE_IMAGE_FORMAT> detected =
        record ? DecodeDetected(*record) : std::nullopt;
    TReceived received;
    bool readable = false;
    if (detected && *detected >= FIF_UNKNOWN && *detected < FreeImage_GetFIFCount()) {
        const FREE_IMAGE_FORMAT format = *detected != FIF_UNKNOWN ? *detected : extensionFormat;
        outcome.facts.format = format;
        session.SetFormat(format);
        readable = format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format);
        if (readable) {
            received = ReceiveImage(session, limits, fileBytes, control, outcome.facts);
            result.image = std::move(received.image);
        }
    }
    session.Finish();
    result.end = session.End();
    result.exitCode = session.ExitCode();
    result.signal = session.Signal();
    result.decoderPeakBytes = session.PeakBytes();
    result.decoderCpuSeconds = session.CpuSeconds();
    if (result.image) {
        outcome.status = OutcomeOfLoad(outcome.facts.warnings);
        if (control && IsMeasured(outcome.facts.format))
            control->SetProgress(1.0);
        return;
    }
    if (detected && !readable)
        outcome.status = TLoadStatus::UnknownFormat;
    else if (control && control->Cancelled())
        outcome.status = TLoadStatus::Cancelled;
    else if (received.tooLarge)
        outcome.status = TLoadStatus::TooLarge;
    else
        outcome.status = OutcomeOfEnd(session.End(), session.ExitCode(), session.Signal(),
                                      session.SpentItsCpu());
}

// Reads the open file in a decoder of pool, as request asks, into result.
void DecodeOpened(TDecoderPool& pool, const TFd& file, uint64_t fileBytes,
                  FREE_IMAGE_FORMAT extensionFormat, const TLoadRequest& request,
                  const TDecoderLimits& limits, TDecodeControl* control, TDecodeResult& result) {
    TLoadOutcome& outcome = result.outcome;
    for (int attempt = 0;; ++attempt) {
        if (control && control->Cancelled()) {
            outcome.status = TLoadStatus::Cancelled;
            return;
        }
        TDecoderPool::TTaken taken = pool.Take(control);
        if (!taken.decoder) {
            outcome.status = taken.failure;
            return;
        }
        TDecoderSession session(pool, std::move(taken.decoder), limits, control);
        if (!session.Send(file.Get(), extensionFormat, request, fileBytes)) {
            // It never had the file: gone before the request, so another may have it once.
            session.Abandon();
            const TLoadStatus failure =
                OutcomeOfEnd(session.End(), session.ExitCode(), session.Signal(), false);
            if (control && control->Cancelled())
                outcome.status = TLoadStatus::Cancelled;
            else if (failure == TLoadStatus::ReaderNotSecured || attempt > 0)
                outcome.status = failure == TLoadStatus::ReaderNotSecured
                                     ? failure
                                     : TLoadStatus::ReaderNotStarted;
            else
                continue;
            return;
        }
        ReceiveFromDecoder(session, result, extensionFormat, fileBytes, limits, control);
        return;
    }
}

// Whether a file FreeImage's loader gave no image of may be tried again by its format's own
// reader: only when the loader failed or crashed, not when a cap or the user stopped it.
bool WorthASecondReader(const TLoadRequest& request, const TDecodeResult& first) {
    return !first.image && request.Asks(AskSecondReader) && request.reader == TReader::First &&
           first.outcome.status == TLoadStatus::Damaged && !first.outcome.facts.ownReaderTried &&
           FormatHooks(first.outcome.facts.format).ownReader.read;
}

} // namespace

void PrepareDecoder() {
    TDecoderPool::Shared().Prepare();
}

bool DecoderReady(std::chrono::milliseconds timeout) {
    return TDecoderPool::Shared().Ready(timeout);
}

TDecodeResult DecodeFile(const std::string& fileName, const TLoadRequest& request,
                         const TDecoderLimits& limits, TDecodeControl* control) {
    return DecodeFileWithPool(TDecoderPool::Shared(), fileName, request, limits, control);
}

TDecodeResult DecodeFileWithPool(TDecoderPool& pool, const std::string& fileName,
                                 const TLoadRequest& request, const TDecoderLimits& limits,
                                 TDecodeControl* control) {
    TDecodeResult result;
    TLoadOutcome& outcome = result.outcome;
    const FREE_IMAGE_FORMAT extensionFormat = FreeImage_GetFIFFromFilename(fileName.c_str());
    // What a detection that failed gives, until the decoder reports one.
    if (extensionFormat != FIF_UNKNOWN && FreeImage_FIFSupportsReading(extensionFormat))
        outcome.facts.format = extensionFormat;
    outcome.status = TLoadStatus::Damaged;

    uint64_t fileBytes = 0;
    const TFd file = OpenForDecoder(fileName, outcome, fileBytes);
    if (!file.Valid())
        return result;
    const TLoadOutcome opened = result.outcome;
    DecodeOpened(pool, file, fileBytes, extensionFormat, request, limits, control, result);
    if (!WorthASecondReader(request, result))
        return result;
    // The same file, in a fresh decoder; a file it cannot read either is told of with the
    // first reader's reason.
    TLoadRequest again = request;
    again.reader = TReader::Own;
    TDecodeResult second;
    second.outcome = opened;
    DecodeOpened(pool, file, fileBytes, extensionFormat, again, limits, control, second);
    return second.image ? std::move(second) : std::move(result);
}
