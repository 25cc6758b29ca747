// Decoder process: its end of the socket to the program, and how it ends. Trusts nothing it
// is told but the grant byte.
#pragma once

#include "DecoderExit.h"

#include <FreeImage.h>

#include <cstdint>
#include <span>

// Leaves without running exit handlers or destructors: they may need calls the filter
// forbids, and there is nothing left to tidy that the kernel does not.
[[noreturn]] void Finish(TDecoderExit code);

// Writes all of bytes to fd, at offset when positioned; false when it could not.
bool WriteAll(int fd, std::span<const std::byte> bytes, uint64_t offset = 0,
              bool positioned = false);

// Sends a record to the program, or ends the process (SendFailed) when it cannot.
void Send(std::span<const std::byte> record);

// Asks the program for the memory of the image declared, or of one it could not declare, and
// waits until it has allowed what it will.
void AwaitMemory();

// What FreeImage says while it reads the file goes to the program, which tells the user of
// a file that ended early; only the first MaxWarnings messages, as a file may make a loader
// say the same thing for every row. For FreeImage_SetOutputMessage.
void SendWarning(FREE_IMAGE_FORMAT format, const char* message);
