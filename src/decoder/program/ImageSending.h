// Decoder process: hands the image it loaded to the program.
#pragma once

#include "LoadFacts.h"

#include <FreeImage.h>

#include <cstdint>

// Sends what was found out about the image, then the image, its pixels through the shared
// memory where they are not there already, then ends the process (Sent, or SendFailed,
// LoadFailed for an image that cannot travel).
[[noreturn]] void SendImage(FIBITMAP* image, const TDecodedFacts& facts);
