// Decoder process: reads the image of the file it was given; the file is hostile.
#pragma once

#include "DecoderRecords.h"
#include "FileSource.h"
#include "FreeImagePtr.h"

// Reads the image as request asks, telling the program along the way (DecoderRecords.h):
// the format detected from the content, with the request's extension format when detection
// found none, and the layout from a header read, and asking for the memory the image needs
// when it holds less. Then loads it, places it in the frame its file gives, converts CMYK
// pixels, turns it upright when asked and checks its profile; facts get what it found out. Ends the
// process, with the status of the way it failed, when no image comes of the file.
TFreeImagePtr LoadRequested(TFileSource& source, const TRequest& request, TDecodedFacts& facts);
