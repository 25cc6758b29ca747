// A leak inside FreeImage that the save matrix reaches and this program cannot mend.
// Read by LeakSanitizer when the tests are built with it; unused otherwise.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    // FreeImage's PSD writer leaks a few buffers on every save. Without frame pointers in
    // FreeImage the leak can only be told by its library, which would also hide leaked
    // images; so it is kept out of the shared list, and the handle ledger of this binary
    // proves that every image is released.
    return "leak:libfreeimage.so.3\n";
}
