// A fault inside a system library that saving JPEG XR reaches and this program cannot mend.
// Read by AddressSanitizer when the tests are built with it; unused otherwise.
extern "C" const char* __asan_default_suppressions();

extern "C" const char* __asan_default_suppressions() {
    // Debian's JPEG XR encoder copies between overlapping buffers while setting up.
    return "interceptor_via_lib:libjxrglue.so.0\n";
}
