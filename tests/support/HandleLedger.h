#pragma once

#include <FreeImage.h>
#include <set>
#include <string>
#include <vector>

// Every FreeImage call of a test binary that makes or releases an image goes through the
// ledger (the linker wraps them, see pixmeld_wrap_freeimage), so a test sees which handles
// are alive and who made them.
namespace HandleLedger {

// Forgets everything seen so far.
void Reset();
// Handles made and not released yet.
std::set<FIBITMAP*> Live();
bool IsLive(FIBITMAP* image);
// Images made so far: all of them, or those of one FreeImage function (e.g. "Composite").
int Made();
int Made(const std::string& function);
int Released();
// Releases of a handle never made or already released, described; such a release is not
// passed on, as it would free memory twice or someone else's.
std::vector<std::string> Faults();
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
