#include "ImageInfo.h"

#include "Bitmap32.h"
#include "ColourTransform.h"
#include "DecoderWire.h"
#include "FreeBitmap.h"

#include <QStringList>

#include <cstring>

namespace {

QString Size(unsigned width, unsigned height) {
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

} // namespace

QString FreeBitmapInfo(FIBITMAP* image, FREE_IMAGE_FORMAT format, const QString& fileName,
                       unsigned pages) {
    if (image == nullptr) {
        return {};
    }
    QStringList parts;
    if (format != FIF_UNKNOWN) {
        parts.append(QString::fromLatin1(FreeImage_GetFormatFromFIF(format)));
    }
    const unsigned bits = FreeImage_GetBPP(image);
    parts.append(QString::fromLatin1(ImageTypeName(FreeImage_GetImageType(image))));
    parts.append(bits == 1 ? QStringLiteral("1 bit") : QStringLiteral("%1 bits").arg(bits));
    parts.append(Size(FreeImage_GetWidth(image), FreeImage_GetHeight(image)));
    const QByteArray profile = ProfileBytes(image);
    if (!profile.isEmpty()) {
        const QString name = ProfileName(profile);
        parts.append(name.isEmpty() ? QStringLiteral("unnamed colour profile") : name);
    }
    if (!fileName.isEmpty()) {
        parts.append(fileName);
    }
    if (pages >= PagesCountedUpTo) {
        parts.append(QStringLiteral("first of %1+ pages or frames shown").arg(pages));
    } else if (pages > 1) {
        parts.append(QStringLiteral("first of %1 pages or frames shown").arg(pages));
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString LoadOutcomeText(const TLoadOutcome& outcome) {
    switch (outcome.status) {
    case TLoadStatus::Loaded:
        return {};
    case TLoadStatus::CannotRead:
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
        return outcome.width > 0 ? QStringLiteral("the image is too large (%1 pixels)")
                                       .arg(Size(outcome.width, outcome.height))
                                 : QStringLiteral("the image is too large");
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
    return Size(static_cast<unsigned>(bitmap.Width()), static_cast<unsigned>(bitmap.Height()));
}
