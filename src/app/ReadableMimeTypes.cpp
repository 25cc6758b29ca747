// Run by the build: prints the MIME types of every format FreeImage reads, as the desktop
// entry's MimeType key lists them ("image/bmp;image/png;"), so that the entry claims what
// the installed FreeImage reads.

#include <FreeImage.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The names desktops match files by (the shared MIME database's), where FreeImage's own
// differ.
const std::map<std::string, std::vector<std::string>> SharedNames = {
    {"image/freeimage-pnm",
     {"image/x-portable-anymap", "image/x-portable-bitmap", "image/x-portable-graymap",
      "image/x-portable-pixmap"}},
    {"image/x-mng", {"image/x-jng"}}, // FreeImage's name for JNG; MNG's is video/x-mng
    {"image/x-iff", {"image/x-ilbm"}},
    {"image/x-pcx", {"image/vnd.zbrush.pcx"}},
    {"image/j2k", {"image/x-jp2-codestream"}},
    {"image/x-sgi", {"image/x-sgi", "image/x-rgb"}},
};

} // namespace

int main() {
    std::vector<std::string> types;
    const auto add = [&types](const std::string& type) {
        if (!type.empty() && std::find(types.begin(), types.end(), type) == types.end()) {
            types.push_back(type);
        }
    };
    for (int id = 0; id < FreeImage_GetFIFCount(); ++id) {
        const auto format = static_cast<FREE_IMAGE_FORMAT>(id);
        const char* type = FreeImage_GetFIFMimeType(format);
        if (!FreeImage_FIFSupportsReading(format) || type == nullptr) {
            continue;
        }
        const auto shared = SharedNames.find(type);
        if (shared == SharedNames.end()) {
            add(type);
        } else {
            std::for_each(shared->second.begin(), shared->second.end(), add);
        }
    }
    if (types.empty()) {
        std::fputs("FreeImage reads no format\n", stderr);
        return 1;
    }
    for (const std::string& type : types) {
        std::printf("%s;", type.c_str());
    }
    std::printf("\n");
    return 0;
}
