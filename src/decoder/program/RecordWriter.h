// Decoder process: the records it sends besides the image (see DecoderRecords.h for what
// each holds; ImageWriter.h writes the image). Nothing here reads what the program receives.
#pragma once

#include "DecoderRecords.h"

#include <string_view>
#include <vector>

std::vector<std::byte> EncodeReady();
std::vector<std::byte> EncodeDetected(FREE_IMAGE_FORMAT format);
std::vector<std::byte> EncodeLayout(FIBITMAP* image);
std::vector<std::byte> EncodeMemoryWanted();
std::vector<std::byte> EncodeOwnReader();
std::vector<std::byte> EncodeProgress(uint64_t written);
std::vector<std::byte> EncodeReading(uint64_t position);
std::vector<std::byte> EncodeFacts(const TDecodedFacts& facts);
// The text cut to MaxWarningLength bytes; it must not be empty.
std::vector<std::byte> EncodeWarning(std::string_view text);
