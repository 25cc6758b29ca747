// The pool of a decoder named by a test; only test builds have it.
#include "DecoderPool.h"

std::unique_ptr<TDecoderPool> TDecoderPool::ForTesting(const std::string& executable) {
    return std::unique_ptr<TDecoderPool>(new TDecoderPool(executable));
}
