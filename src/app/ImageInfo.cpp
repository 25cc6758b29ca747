#include "ImageInfo.h"

#include "Bitmap32.h"
#include "FreeBitmap.h"

#include <QStringList>

namespace {

QString Size(unsigned width, unsigned height) {
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

} // namespace

QString FreeBitmapInfo(FIBITMAP* image, FREE_IMAGE_FORMAT format, const QString& fileName) {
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
    if (!fileName.isEmpty()) {
        parts.append(fileName);
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString Bitmap32Info(const TBitmap32& bitmap) {
    if (bitmap.Empty()) {
        return {};
    }
    return Size(static_cast<unsigned>(bitmap.Width()), static_cast<unsigned>(bitmap.Height()));
}
