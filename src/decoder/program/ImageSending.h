// Decoder process: hands the image it loaded to the program.
#pragma once

#include <FreeImage.h>

#include <cstdint>

// Sends the image, its pixels through the shared memory where they are not there already,
// then ends the process (Sent, or SendFailed, LoadFailed for an image that cannot travel).
// applied (TAppliedStep bits) tells what was done to it after it was loaded.
[[noreturn]] void SendImage(FIBITMAP* image, uint32_t applied);
