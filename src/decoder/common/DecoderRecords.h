// The decoder and the program's client; the shapes only: the decoder writes these records
// (RecordWriter.h), the program reads them as hostile bytes (RecordReader.h).
#pragma once

// The program starts a decoder ahead of need. Once ready, the decoder says so (Ready) and
// waits for a request: a TRequest sent with the descriptor of the file, which the program
// has opened. It then writes records to the same socket, in this order:
//   Detected  the format found in the file's content (always first);
//   OwnReader once at most, before Layout, when the format's own reader reads the file
//             rather than FreeImage's loader, so that a file it fails on is not tried by
//             it again;
//   Layout    type and size of the image, from a header-only read, when the format has one;
//             the program may allocate the image while the decoder still decodes;
//   MemoryWanted  once at most, when the decoder holds less than the image it declared
//             needs (MemoryBudget.h), or declared none: it waits until the program has
//             allowed what it will and says so with a byte on the grant pipe, which carries
//             bytes only;
//   Facts     what it found out as it read the image (TDecodedFacts), once, after loading;
//   Image     everything of the loaded image but its pixels (Wire.h), which lie in the
//             shared-memory file at the offsets the record names;
//   Progress  how many bytes of that file are written, as the decoder writes them, so the
//             program copies while the decoder writes.
// Reading records (how far into the file the loader has read) may come before the Facts
// record, and Warning records (what FreeImage said while it read the file) too.

#include "LoadFacts.h"
#include "LoadRequest.h"
#include "Wire.h"

#include <cstddef>
#include <cstdint>

// A decoder sends no more warnings than this, each no longer: libraries say little on a
// file, so more is a decoder gone wrong.
inline constexpr uint32_t MaxWarnings = 16;
inline constexpr size_t MaxWarningLength = 512;

// What the program asks of a waiting decoder, with the file's descriptor alongside.
struct TRequest {
    uint32_t magic = 0;
    int32_t extensionFormat = FIF_UNKNOWN; // FreeImage_GetFIFFromFilename's answer for its name
    TLoadRequest load;
};
inline constexpr uint32_t RequestMagic = 0x51525850; // "PXRQ"

// Sends the request with the file's descriptor over a Unix socket; false when not all of it
// went.
bool SendRequest(int socket, const TRequest& request, int fileFd);
// Waits for a request and its descriptor; the descriptor, or -1 when no whole request came.
int ReceiveRequest(int socket, TRequest& request);
