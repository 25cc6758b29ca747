// In the program; trusts nothing it reads: the decoder may have been taken over by its file.
#pragma once

// The program's reader of the decoder's records other than the image (see DecoderRecords.h
// for what each holds; ImageReader.h reads the image).

#include "DecoderRecords.h"

#include <optional>
#include <span>
#include <string>

// Each payload of a whole record of its kind; nothing when the record is not that.
std::optional<FREE_IMAGE_FORMAT> DecodeDetected(std::span<const std::byte> record);
std::optional<TLayout> DecodeLayout(std::span<const std::byte> record);
// Whether the record is a whole MemoryWanted one.
bool IsMemoryWanted(std::span<const std::byte> record);
// Whether the record is a whole OwnReader one.
bool IsOwnReader(std::span<const std::byte> record);
std::optional<uint64_t> DecodeProgress(std::span<const std::byte> record);
std::optional<uint64_t> DecodeReading(std::span<const std::byte> record);
// Only facts that IsValid takes.
std::optional<TDecodedFacts> DecodeFacts(std::span<const std::byte> record);
// The warning's text, cleaned for a log: printable ASCII, with anything else a space or a
// '?', and no spaces at its ends. Nothing for an empty text or one over MaxWarningLength.
std::optional<std::string> DecodeWarning(std::span<const std::byte> record);
