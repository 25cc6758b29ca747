/*
 * Builds the short texts that the main window shows in its status bar and tooltip, and writes to
 * its debug log. FreeBitmapInfo collects phrases from two sources, the image in memory and the
 * facts noted while its file was read, and joins them in a fixed order; ColourWords gives it the
 * kind of pixels. LoadOutcomeText turns a load's status into a sentence. Nothing here keeps state
 * or changes an image, and an empty string means there is nothing to say.
 */
#include "ImageInfo.h"

#include "Bitmap32.h"
#include "ColourTransform.h"
#include "FormatHooks.h"
#include "FreeBitmap.h"
#include "LoadFacts.h"

#include <QStringList>

#include <cstring>

namespace {

QString Size(unsigned width, unsigned height) {
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

QString Bits(unsigned bits) {
    return bits == 1 ? QStringLiteral("1 bit") : QStringLiteral("%1 bits").arg(bits);
}

} // namespace

// Colour type and depth are looked at only for standard bitmaps; the other image types fix both by
// themselves. The null check is left to the caller: FreeBitmapInfo has returned before this point
// when there is no image.
QString ColourWords(FIBITMAP* image) {
    const unsigned bits = FreeImage_GetBPP(image);
    switch (FreeImage_GetImageType(image)) {
    case FIT_BITMAP:
        switch (FreeImage_GetColorType(image)) {
        case FIC_MINISBLACK:
        case FIC_MINISWHITE:
            // Both grey orders, black first or white first, read the same to a user. A depth of 1
            // gives "black and white", 8 gives "greyscale, 8 bits".
            return bits == 1 ? QStringLiteral("black and white")
                             : QStringLiteral("greyscale, %1").arg(Bits(bits));
        case FIC_PALETTE:
            // This is the size of the palette, not a count of the different colours the pixels
            // use.
            return QStringLiteral("%1 colours").arg(FreeImage_GetColorsUsed(image));
        case FIC_RGB:
            // 16-bit RGB packs its three channels into 5 or 6 bits each, so the depth is given for
            // the whole pixel; 24 and 32 bits have 8 a channel.
            return bits == 16 ? QStringLiteral("RGB, 16 bits a pixel")
                              : QStringLiteral("RGB, 8 bits a channel");
        case FIC_RGBALPHA:
            return QStringLiteral("RGBA, 8 bits a channel");
        case FIC_CMYK:
            return QStringLiteral("CMYK, 8 bits a channel");
        }
        // A colour type not listed above leaves both switches and gets the general wording at the
        // end.
        break;
    case FIT_UINT16:
        return QStringLiteral("greyscale, 16 bits");
    case FIT_INT16:
        return QStringLiteral("greyscale, 16 bits signed");
    case FIT_UINT32:
        return QStringLiteral("greyscale, 32 bits");
    case FIT_INT32:
        return QStringLiteral("greyscale, 32 bits signed");
    case FIT_FLOAT:
        return QStringLiteral("greyscale, 32-bit float");
    case FIT_DOUBLE:
        return QStringLiteral("greyscale, 64-bit float");
    case FIT_COMPLEX:
        return QStringLiteral("complex numbers");
    case FIT_RGB16:
        return QStringLiteral("RGB, 16 bits a channel");
    case FIT_RGBA16:
        return QStringLiteral("RGBA, 16 bits a channel");
    case FIT_RGBF:
        return QStringLiteral("RGB, 32-bit float");
    case FIT_RGBAF:
        return QStringLiteral("RGBA, 32-bit float");
    default:
        break;
    }
    return QString::fromLatin1(ImageTypeName(FreeImage_GetImageType(image))) + QLatin1String(", ") +
           Bits(bits);
}

QString FreeImageTerms(FIBITMAP* image) {
    if (image == nullptr) {
        return {};
    }
    return QString::fromLatin1(ImageTypeName(FreeImage_GetImageType(image))) +
           QStringLiteral(" \u00b7 ") + Bits(FreeImage_GetBPP(image));
}

QString FreeBitmapInfo(FIBITMAP* image, const TLoadFacts& facts, const QString& fileName) {
    if (image == nullptr) {
        return {};
    }
    QStringList parts;
    // An image that came from no file has no format to name, so its text starts with the kind of
    // pixels.
    if (facts.format != FIF_UNKNOWN) {
        parts.append(QString::fromLatin1(FreeImage_GetFormatFromFIF(facts.format)));
    }
    // FreeImage has no type for grey with alpha; its RGBA image holds it.
    if (facts.Has(FactGreyWithAlpha) && FreeImage_GetImageType(image) == FIT_RGBA16) {
        parts.append(QStringLiteral("grey with alpha, 16 bits a channel"));
    } else if (facts.Has(FactGreyWithAlpha) && FreeImage_GetColorType(image) == FIC_RGBALPHA) {
        // The 16-bit test has to come first, because FreeImage gives 16-bit RGBA images the RGBA
        // colour type too. If the image is no longer RGBA, the fact is passed over and ColourWords
        // describes what is there.
        parts.append(QStringLiteral("grey with alpha, 8 bits a channel"));
    } else {
        parts.append(ColourWords(image));
    }
    if (facts.Has(FactFromCmyk)) {
        parts.append(QStringLiteral("converted from CMYK"));
    }
    parts.append(Size(FreeImage_GetWidth(image), FreeImage_GetHeight(image)));
    const QByteArray profile = ProfileBytes(image);
    if (!profile.isEmpty()) {
        const QString name = ProfileName(profile);
        // A profile without a readable name is still mentioned, so that its presence shows.
        parts.append(name.isEmpty() ? QStringLiteral("unnamed colour profile") : name);
    }
    if (!fileName.isEmpty()) {
        parts.append(fileName);
    }
    if (IsPaged(facts.format)) {
        if (facts.pages > 1) {
            // Pages count from 0 in the facts and from 1 in the text: page 2 of 10 reads "page 3
            // of 10". A count that reaches MostPages gets a "+", as there may be more.
            parts.append(QStringLiteral("page %1 of %2%3")
                             .arg(facts.page + 1)
                             .arg(facts.pages)
                             .arg(facts.pages >= MostPages ? QStringLiteral("+") : QString()));
        }
    } else if (facts.pages >= PagesCountedUpTo) {
        // Here the count is only a lower bound. This test stands before the plain one, which would
        // also match and drop the "+".
        parts.append(QStringLiteral("first of %1+ pages or frames shown").arg(facts.pages));
    } else if (facts.pages > 1) {
        parts.append(QStringLiteral("first of %1 pages or frames shown").arg(facts.pages));
    }
    if (facts.Has(FactTurnedUpright)) {
        parts.append(QStringLiteral("turned upright"));
    }
    // FreeImage failed on the file, or gets it wrong, and another reader read it.
    if (const char* reader = FormatHooks(facts.format).ownReader.name;
        facts.Has(FactOwnReader) && reader) {
        // Both the fact and a reader's name are needed; a format without a name for its reader
        // adds nothing.
        parts.append(QStringLiteral("read by %1").arg(QString::fromLatin1(reader)));
    }
    if (facts.Has(FactMetadataLeftOut)) {
        parts.append(QStringLiteral("metadata left out, as it could not be read"));
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString LoadOutcomeText(const TLoadOutcome& outcome) {
    switch (outcome.status) {
    case TLoadStatus::Loaded:
        return {};
    case TLoadStatus::LoadedIncomplete:
        return QStringLiteral("incomplete file, shown as far as it goes");
    case TLoadStatus::CannotRead:
        // The error is a system error number, and strerror words it in the locale's encoding,
        // hence fromLocal8Bit.
        return QStringLiteral("cannot read the file: %1")
            .arg(QString::fromLocal8Bit(std::strerror(outcome.error)));
    case TLoadStatus::NotAFile:
        return QStringLiteral("cannot read the file: it is not a regular file");
    case TLoadStatus::Empty:
        return QStringLiteral("cannot read the file: it is empty");
    case TLoadStatus::UnknownFormat:
        return QStringLiteral("not an image format the program knows");
    case TLoadStatus::Damaged:
        return QStringLiteral("damaged file");
    case TLoadStatus::TooLarge:
        // The size is added only when the width is known: 40000 by 30000 gives "the image is too
        // large (40000 x 30000 pixels)", a width of 0 the bare sentence.
        return outcome.facts.width > 0 ? QStringLiteral("the image is too large (%1 pixels)")
                                             .arg(Size(outcome.facts.width, outcome.facts.height))
                                       : QStringLiteral("the image is too large");
    case TLoadStatus::NoSuchPage:
        return QStringLiteral("the file has no such page");
    case TLoadStatus::OutOfMemory:
        return QStringLiteral("stopped: it needed more memory than allowed");
    case TLoadStatus::TookTooLong:
        return QStringLiteral("stopped: it took too long");
    case TLoadStatus::Cancelled:
        return QStringLiteral("cancelled");
    case TLoadStatus::ReaderNotStarted:
        return QStringLiteral("the image reader could not be started");
    case TLoadStatus::ReaderNotSecured:
        return QStringLiteral(
            "the image reader could not be secured, so it was not given the file");
    }
    return {};
}

QString Bitmap32Info(const TBitmap32& bitmap) {
    if (bitmap.Empty()) {
        return {};
    }
    // FreeBitmapInfo uses the same helper, so both panes write their sizes alike.
    return Size(static_cast<unsigned>(bitmap.Width()), static_cast<unsigned>(bitmap.Height()));
}
