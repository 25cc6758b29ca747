/*
 * Keeps a book of the FreeImage handles that pass through wrapped functions, so that tests can
 * check ownership by counting. The __wrap_ and __real_ names follow the linker's --wrap option: a
 * redirected call arrives at the wrapper, which calls the real function and records the handle it
 * returns. FreeImage_Unload crosses the handle off again and refuses one that is not in the book.
 * All of this shares one Book, which Reset empties and the query functions read.
 */
#include "HandleLedger.h"

#include <map>
#include <set>
#include <sstream>

namespace {

struct Book {
    // Handles made and not yet released. An address that FreeImage uses again after a release
    // simply enters anew.
    std::set<FIBITMAP*> live;
    // Counts by the name given to record, without the FreeImage_ prefix. Releases do not lower
    // them.
    std::map<std::string, int> made;
    int released = 0;
    std::vector<std::string> faults;
};

Book& book() {
    // Built on first use, so a wrapped call made during static initialisation already finds it.
    static Book instance;
    return instance;
}

FIBITMAP* record(const char* function, FIBITMAP* image) {
    // A null result means the function failed; it is passed on but not counted, so Made() tells
    // successful calls only.
    if (image) {
        book().live.insert(image);
        ++book().made[function];
    }
    return image;
}

} // namespace

namespace HandleLedger {

// Also forgets live handles: one made before Reset and released after it is recorded as a fault
// and not unloaded.
void Reset() {
    book() = Book{};
}

std::vector<FIBITMAP*> Live() {
    // A copy in address order, not in the order the handles were made.
    return {book().live.begin(), book().live.end()};
}

bool IsLive(FIBITMAP* image) {
    return book().live.count(image) != 0;
}

int Made() {
    int total = 0;
    for (const auto& [function, count] : book().made) {
        total += count;
    }
    return total;
}

int Made(const std::string& function) {
    // find instead of operator[], so that asking for a function never called adds no entry.
    const auto found = book().made.find(function);
    return found == book().made.end() ? 0 : found->second;
}

int Released() {
    return book().released;
}

std::vector<std::string> Faults() {
    return book().faults;
}

} // namespace HandleLedger

extern "C" {

// The C linkage keeps these names unmangled, which the linker needs to match them. Parameters must
// agree with FreeImage's own declarations.
FIBITMAP* __real_FreeImage_Allocate(int, int, int, unsigned, unsigned, unsigned);
FIBITMAP* __real_FreeImage_AllocateT(FREE_IMAGE_TYPE, int, int, int, unsigned, unsigned, unsigned);
FIBITMAP* __real_FreeImage_Load(FREE_IMAGE_FORMAT, const char*, int);
FIBITMAP* __real_FreeImage_Clone(FIBITMAP*);
FIBITMAP* __real_FreeImage_Composite(FIBITMAP*, BOOL, RGBQUAD*, FIBITMAP*);
FIBITMAP* __real_FreeImage_ConvertToStandardType(FIBITMAP*, BOOL);
FIBITMAP* __real_FreeImage_GetComplexChannel(FIBITMAP*, FREE_IMAGE_COLOR_CHANNEL);
FIBITMAP* __real_FreeImage_ConvertTo8Bits(FIBITMAP*);
FIBITMAP* __real_FreeImage_ConvertTo24Bits(FIBITMAP*);
FIBITMAP* __real_FreeImage_ConvertTo32Bits(FIBITMAP*);
FIBITMAP* __real_FreeImage_ToneMapping(FIBITMAP*, FREE_IMAGE_TMO, double, double);
void __real_FreeImage_Unload(FIBITMAP*);

FIBITMAP* __wrap_FreeImage_Allocate(int width, int height, int bpp, unsigned red, unsigned green,
                                    unsigned blue) {
    return record("Allocate", __real_FreeImage_Allocate(width, height, bpp, red, green, blue));
}

FIBITMAP* __wrap_FreeImage_AllocateT(FREE_IMAGE_TYPE type, int width, int height, int bpp,
                                     unsigned red, unsigned green, unsigned blue) {
    return record("AllocateT",
                  __real_FreeImage_AllocateT(type, width, height, bpp, red, green, blue));
}

FIBITMAP* __wrap_FreeImage_Load(FREE_IMAGE_FORMAT format, const char* fileName, int flags) {
    return record("Load", __real_FreeImage_Load(format, fileName, flags));
}

FIBITMAP* __wrap_FreeImage_Clone(FIBITMAP* image) {
    return record("Clone", __real_FreeImage_Clone(image));
}

FIBITMAP* __wrap_FreeImage_Composite(FIBITMAP* image, BOOL useFileBackground,
                                     RGBQUAD* appBackground, FIBITMAP* background) {
    // The string is the key tests pass to Made, so "Composite" here and in the tests must stay the
    // same.
    return record("Composite",
                  __real_FreeImage_Composite(image, useFileBackground, appBackground, background));
}

FIBITMAP* __wrap_FreeImage_ConvertToStandardType(FIBITMAP* image, BOOL scale) {
    return record("ConvertToStandardType", __real_FreeImage_ConvertToStandardType(image, scale));
}

FIBITMAP* __wrap_FreeImage_GetComplexChannel(FIBITMAP* image, FREE_IMAGE_COLOR_CHANNEL channel) {
    return record("GetComplexChannel", __real_FreeImage_GetComplexChannel(image, channel));
}

FIBITMAP* __wrap_FreeImage_ConvertTo8Bits(FIBITMAP* image) {
    return record("ConvertTo8Bits", __real_FreeImage_ConvertTo8Bits(image));
}

FIBITMAP* __wrap_FreeImage_ConvertTo24Bits(FIBITMAP* image) {
    return record("ConvertTo24Bits", __real_FreeImage_ConvertTo24Bits(image));
}

FIBITMAP* __wrap_FreeImage_ConvertTo32Bits(FIBITMAP* image) {
    return record("ConvertTo32Bits", __real_FreeImage_ConvertTo32Bits(image));
}

FIBITMAP* __wrap_FreeImage_ToneMapping(FIBITMAP* image, FREE_IMAGE_TMO tmo, double first,
                                       double second) {
    return record("ToneMapping", __real_FreeImage_ToneMapping(image, tmo, first, second));
}

void __wrap_FreeImage_Unload(FIBITMAP* image) {
    // Releasing null does nothing and counts neither as a release nor as a fault.
    if (!image) {
        return;
    }
    // The entry goes before the memory does. A second release of the same handle finds nothing to
    // erase, is noted as a fault and leaves Released() at 1.
    if (book().live.erase(image) == 0) {
        // Releasing it for real would free memory twice or someone else's.
        std::ostringstream fault;
        fault << "release of a handle not alive: " << image;
        book().faults.push_back(fault.str());
        return;
    }
    ++book().released;
    __real_FreeImage_Unload(image);
}

} // extern "C"
