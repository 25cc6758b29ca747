// Decoder process; trusts nothing of the file.
#include "LoadPipeline.h"

#include "Channel.h"
#include "CmykConversion.h"
#include "DecoderFds.h"
#include "FormatHooks.h"
#include "Framing.h"
#include "MemoryBudget.h"
#include "ProfileCheck.h"
#include "RecordWriter.h"
#include "SharedHeap.h"
#include "Upright.h"

#include <algorithm>
#include <optional>
#include <sys/resource.h>

namespace {

// Memory faulted in ahead for the image whatever the file's size.
constexpr uint64_t MinPopulate = uint64_t{16} << 20;

// Whether the memory this process may hold covers the load of an image of imageBytes;
// never, while it may have more, for an image it could not declare.
bool HoldsMemoryFor(std::optional<uint64_t> imageBytes) {
    rlimit address{}, shared{};
    if (getrlimit(RLIMIT_AS, &address) != 0 || getrlimit(RLIMIT_FSIZE, &shared) != 0)
        return false;
    if (address.rlim_cur == address.rlim_max && shared.rlim_cur == shared.rlim_max)
        return true;
    if (!imageBytes)
        return false;
    const TMemoryCaps needed = SplitMemory(MemoryForImage(*imageBytes));
    return needed.sharedBytes <= shared.rlim_cur && needed.addressBytes <= address.rlim_cur;
}

// Whether a loader has said that it failed for want of memory its format's home knows the
// heap does not see (TFormatHooks::saysOutOfMemory).
bool loaderRanOut = false;

// What FreeImage's loaders say goes to the program, and is heard here for what it tells of
// memory.
void HearLoader(FREE_IMAGE_FORMAT format, const char* message) {
    SendWarning(format, message);
    const auto says = FormatHooks(format).saysOutOfMemory;
    if (says && message && says(message))
        loaderRanOut = true;
}

bool RanOutOfMemory() {
    return SharedHeapRanOut() || loaderRanOut;
}

} // namespace

TFreeImagePtr LoadRequested(TFileSource& source, const TRequest& request, TDecodedFacts& facts) {
    FreeImage_SetOutputMessage(HearLoader);
    const FREE_IMAGE_FORMAT detected =
        FreeImage_GetFileTypeFromHandle(&source.Io(), source.Handle(), 0);
    Send(EncodeDetected(detected));
    const auto format = detected != FIF_UNKNOWN
                            ? detected
                            : static_cast<FREE_IMAGE_FORMAT>(request.extensionFormat);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        Finish(TDecoderExit::NotReadable);

    const TLoadRequest& asked = request.load;
    const TFormatHooks& hooks = FormatHooks(format);
    const TOwnReader& own = hooks.ownReader;
    TFileBytes bytes(source.Fd(), source.Size());
    if (asked.reader == TReader::Own && !own.read)
        Finish(TDecoderExit::BadArguments);
    // Counted in full where the file is paged, so that its last page can be asked for.
    const bool paged = hooks.pageStart != nullptr;
    facts.pages = CountPages(format, bytes, paged ? MostPages : PagesCountedUpTo);
    if (asked.page > 0) {
        if (!paged || asked.page >= facts.pages)
            Finish(TDecoderExit::NoSuchPage);
        const std::optional<TOverlay> start = hooks.pageStart(bytes, asked.page);
        if (!start)
            Finish(TDecoderExit::NoSuchPage);
        // From here on the page is the file's first, for every reader of it.
        bytes.Overlay(*start);
        source.Overlay(*start);
        facts.page = asked.page;
    }
    const bool byOwnReader =
        own.read && (asked.reader == TReader::Own ||
                     (asked.Asks(AskFilePixels) && own.readsBetter && own.readsBetter(bytes)));
    if (byOwnReader)
        Send(EncodeOwnReader());
    // The picture the image is placed in, where the file frames it; the layout declared is
    // then the frame's.
    std::optional<TFrame> frame =
        hooks.frame && asked.Asks(AskFilePixels) ? hooks.frame(bytes) : std::nullopt;
    // A header-only read first, where the format has one, so the program can allocate the
    // image while this process decodes it: the format's home's where it has one, as the
    // loader's may cost a decode.
    const int flags = asked.flags;
    std::optional<uint64_t> declaredBytes;
    if (byOwnReader || ((flags & FIF_LOAD_NOPIXELS) == 0 &&
                        (hooks.readHeader || FreeImage_FIFSupportsNoPixels(format)))) {
        const TFreeImagePtr header = [&] {
            if (byOwnReader)
                return own.read(bytes, true).image;
            if (hooks.readHeader)
                return hooks.readHeader(bytes, flags);
            return source.Load(format, flags | FIF_LOAD_NOPIXELS);
        }();
        // A header that cannot be read in the memory allowed before any declaration is
        // damaged, and the whole load would be allowed no more.
        if (!header && RanOutOfMemory())
            Finish(TDecoderExit::OutOfMemory);
        // A frame read for another image than the loader's header says, where the two
        // readers of the header disagree, is not used.
        const TFreeImagePtr framed = frame ? FramedHeader(header.get(), *frame) : nullptr;
        if (!framed)
            frame.reset();
        FIBITMAP* declared = framed ? framed.get() : header.get();
        const auto fitsFile = [&](FIBITMAP* image) {
            return ClaimFitsFile(format,
                                 uint64_t{FreeImage_GetWidth(image)} * FreeImage_GetHeight(image),
                                 source.Size());
        };
        // FreeImage zero-fills the whole image before its loader meets the end of the file,
        // so a tiny file that claims gigabytes is refused before that costs seconds. The
        // program holds the layout declared to the same bound.
        if (header && (!fitsFile(header.get()) || !fitsFile(declared)))
            Finish(TDecoderExit::ClaimExceedsFile);
        if (header) {
            Send(EncodeLayout(declared));
            declaredBytes = uint64_t{FreeImage_GetPitch(declared)} * FreeImage_GetHeight(declared);
        } else if (byOwnReader) {
            Finish(TDecoderExit::LoadFailed);
        }
    }
    if (!HoldsMemoryFor(declaredBytes))
        AwaitMemory();
    // Where a loader reads the whole file first, how far it has read says nothing.
    if (!hooks.readsAllFirst)
        source.ReportReading();
    // What a file of this size could fill, and then some: compressed formats reach a few
    // hundred to one on photographs, and beyond only on blank or flat pictures.
    StartSharedHeap(DecoderPixelFd, MinPopulate + 256 * source.Size());
    // CMYK pixels are then read as stored, and converted here while new blocks still come
    // from the shared memory. The format's own reader gives them so.
    const bool managedCmyk = byOwnReader || asked.Asks(AskManagedCmyk);
    const TCmykReading cmyk =
        managedCmyk && !byOwnReader ? PrepareCmykReading(format, bytes) : TCmykReading{};
    TFreeImagePtr image;
    // The alpha FreeImage's images of CMYK pixels cannot hold, read beside them; an image
    // whose alpha does not fit in memory is not shown without it.
    TFreeImagePtr cmykAlpha;
    if (byOwnReader) {
        TOwnRead read = own.read(bytes, false);
        image = std::move(read.image);
        cmykAlpha = std::move(read.cmykAlpha);
        if (image && read.greyWithAlpha)
            facts.bits |= FactGreyWithAlpha;
    } else {
        image = source.Load(format, flags | cmyk.loadFlag);
    }
    if (byOwnReader && image) {
        facts.bits |= FactOwnReader;
        if (own.leavesOutMetadata)
            facts.bits |= FactMetadataLeftOut;
    }
    if (const auto mend = hooks.mendPixels;
        mend && image && !byOwnReader && asked.Asks(AskFilePixels))
        mend(image, bytes);
    // Made in the shared memory, as the image is. A loaded image the frame was not read for,
    // where the readers disagree on the file, is not shown.
    if (frame && image && !PlaceInFrame(image, *frame))
        image.reset();
    if (const auto alphaOf = hooks.cmykAlpha; managedCmyk && image && alphaOf && !byOwnReader) {
        const bool ranOutBefore = SharedHeapRanOut();
        cmykAlpha = alphaOf(image.get(), bytes);
        if (!ranOutBefore && SharedHeapRanOut())
            image.reset();
    }
    if (managedCmyk && ConvertCmykToRgb(image, cmyk, cmykAlpha.get()))
        facts.bits |= FactFromCmyk;
    cmykAlpha.reset();
    // Still in the shared memory: a turned image is made there too.
    if (asked.Asks(AskUpright) && TurnUpright(image, format, bytes, byOwnReader))
        facts.bits |= FactTurnedUpright;
    StopSharedHeap();
    if (!image)
        Finish(RanOutOfMemory() ? TDecoderExit::OutOfMemory : TDecoderExit::LoadFailed);
    if (const auto attach = hooks.attachProfile)
        attach(image.get(), bytes);
    // The profile is the file's: parsed here, where a fault stays contained, and handed on
    // only as lcms2 writes it.
    CanonicaliseProfile(image.get());
    facts.bytesRead = source.BytesRead() + bytes.BytesRead();
    return image;
}
