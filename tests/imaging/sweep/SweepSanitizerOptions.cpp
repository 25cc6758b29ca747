// A fault inside FreeImage's own writers that the sweep reaches and this program cannot mend.
// Read by AddressSanitizer when the tests are built with it; unused otherwise.
extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options() {
    // FreeImage's PSD writer frees with delete[] what it allocated with malloc when it
    // writes an image's metadata; no suppression can name that class of report.
    return "alloc_dealloc_mismatch=0";
}
