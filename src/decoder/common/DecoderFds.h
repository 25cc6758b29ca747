// The decoder and the program's client: the descriptors a decoder is started with. It gets
// no other, and after its file nothing more can reach it.
#pragma once

// The socket to the program: the request and the file's descriptor come in on it, the
// records go out.
inline constexpr int DecoderSocketFd = 3;
// The shared-memory file the decoder hands the pixels back through.
inline constexpr int DecoderPixelFd = 4;
// The reading end of the grant pipe, on which the program tells a decoder that asked for
// memory to go on: bytes only, so that no descriptor can come after the file.
inline constexpr int DecoderGrantFd = 5;
