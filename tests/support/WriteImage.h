#pragma once

#include <FreeImage.h>
#include <QColor>
#include <QFile>
#include <QString>
#include <functional>
#include <memory>

// Writes a 24-bit image with FreeImage; colour(x, y) gives the pixel, y counted from the top.
inline bool WriteImage(const QString& path, int width, int height,
                       const std::function<QColor(int x, int y)>& colour,
                       FREE_IMAGE_FORMAT format) {
    const std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> image(
        FreeImage_Allocate(width, height, 24), &FreeImage_Unload);
    if (!image) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QColor c = colour(x, y);
            RGBQUAD quad{static_cast<BYTE>(c.blue()), static_cast<BYTE>(c.green()),
                         static_cast<BYTE>(c.red()), 0};
            // FreeImage counts rows from the bottom.
            FreeImage_SetPixelColor(image.get(), x, height - 1 - y, &quad);
        }
    }
    return FreeImage_Save(format, image.get(), QFile::encodeName(path).constData(), 0) != 0;
}
