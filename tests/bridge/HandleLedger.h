#pragma once

#include <FreeImage.h>
#include <set>

// Every FreeImage call of this test binary that makes or releases an image goes through
// the ledger (the linker wraps them), so a test can see which handles are alive.
namespace HandleLedger {

// Handles made and not released yet.
std::set<FIBITMAP*> Live();
// How many images have been made so far.
int Made();
// Releases of handles the ledger never saw made, or released twice.
int StrayReleases();

// While alive, every call that makes an image gives none, as FreeImage does when it
// runs out of memory.
class OutOfMemory {
public:
    OutOfMemory();
    ~OutOfMemory();
    OutOfMemory(const OutOfMemory&) = delete;
    OutOfMemory& operator=(const OutOfMemory&) = delete;
};

} // namespace HandleLedger
