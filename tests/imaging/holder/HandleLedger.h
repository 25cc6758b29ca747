#pragma once

#include <FreeImage.h>
#include <string>
#include <vector>

// The linker routes every FreeImage call of this test binary that makes or releases an
// image through here, so a test sees which handles are alive and who made them.
namespace HandleLedger {

// Forgets everything seen so far.
void Reset();
// Handles made and not released yet.
std::vector<FIBITMAP*> Live();
bool IsLive(FIBITMAP* image);
// Images made so far: all of them, or those of one FreeImage function (e.g. "Composite").
int Made();
int Made(const std::string& function);
int Released();
// Releases of a handle never made or already released, described.
std::vector<std::string> Faults();

} // namespace HandleLedger
