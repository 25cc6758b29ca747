// Decoder process; reads an untrusted file and trusts none of it.
#pragma once

#include <FreeImage.h>

#include <cstdint>

// Pages or frames in a file of a format that can hold several, counted from its start
// through io up to bound and no further, so that counting costs no more than loading the
// first page however many the file claims: bound means at least bound. 1 for a format of
// one page, or when the file says nothing usable.
uint32_t CountPagesUpTo(FREE_IMAGE_FORMAT format, FreeImageIO& io, fi_handle handle,
                        uint32_t bound);
