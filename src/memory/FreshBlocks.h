// In the program and in the decoder alike: large blocks that read as zeros already, so that
// the memset that would clear them need not touch their pages.
#pragma once

#include <cstddef>

// FreeImage zero-fills every image it allocates, right after allocating it. A large block
// just made (pages never written, or given back) reads as zeros already, and filling it
// would fault in every page of the image before anything is written there: a decoder's
// image of a 150-byte file that claims 3.6 GB would take seconds and gigabytes to fail,
// and the program would zero pages that the decoder's pages then replace. So the first
// memset of a thread after it was given such a block, if it zeroes that whole block, is
// skipped. Any other memset that reaches into the block is done, and ends its freshness,
// as does realloc's copy into it. The skip trusts that nothing else writes a fresh block
// before that memset: FreeImage writes only its aligned allocation's header, within the
// 64 bytes before the pixels; a block from calloc, or one held on after the allocation
// that made it, is written by other means, and is never taken as fresh. Off in builds whose
// sanitizer owns memset.

// The block of size bytes at data that the calling thread was just given reads as zeros.
void MarkFresh(const void* data, size_t size);
// The block at data holds other bytes now.
void EndFresh(const void* data);
// No block the calling thread was given reads as zeros any more.
void ForgetFresh();
