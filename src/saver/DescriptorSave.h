// The saver, and the program where it writes an image itself: an image written to a
// descriptor, never to a name.
#pragma once

#include <FreeImage.h>

// Writes image in format to fd, an empty file open for reading and writing, as
// FreeImage_Save would write it to a file: true when the writer took the image. writeFailed
// tells whether the file could not take all it was given, which some writers do not notice.
bool SaveToDescriptor(FREE_IMAGE_FORMAT format, FIBITMAP* image, int fd, int flags,
                      bool& writeFailed);
