/*
 * Sends the diagnostics of FreeImage and libtiff to one logging category. RouteLibraryMessages
 * installs the handlers, and from then on the libraries call them whenever they have something to
 * say.
 */
#include "LibraryMessages.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

Q_LOGGING_CATEGORY(lcFreeImage, "pixmeld.freeimage", QtInfoMsg)

namespace {

void FromFreeImage(FREE_IMAGE_FORMAT format, const char* message) {
    const char* name = FreeImage_GetFormatFromFIF(format);
    qCDebug(lcFreeImage, "%s: %s", name ? name : "FreeImage", message ? message : "");
}

// FreeImage links the system's libtiff, whose default handlers print to stderr; FreeImage
// leaves them as they are.
void FromLibTiff(const char* module, const char* format, va_list arguments) {
    if (!lcFreeImage().isDebugEnabled()) {
        return;
    }
    char text[1024];
    // A message longer than 1023 characters is cut, and still ends in a null.
    std::vsnprintf(text, sizeof text, format, arguments);
    qCDebug(lcFreeImage, "TIFF: %s: %s", module ? module : "", text);
}

} // namespace

void RouteLibraryMessages() {
    static std::once_flag once;
    // Concurrent first calls wait here until the handlers are in place.
    std::call_once(once, [] {
        FreeImage_SetOutputMessage(FromFreeImage);
        TIFFSetErrorHandler(FromLibTiff);
        TIFFSetWarningHandler(FromLibTiff);
    });
}
