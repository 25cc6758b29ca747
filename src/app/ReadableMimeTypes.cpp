// Run by the build: prints the MIME types of every format FreeImage reads, as the desktop
// entry's MimeType key lists them ("image/bmp;image/png;"), so that the entry claims what
// the installed FreeImage reads.
//   pixmeld_mime_types [PICTURE...]
// A format FreeImage lists but fails to read the given plain picture of is left out: a
// desktop would offer the program for files it cannot open.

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

// Adds to unread the format of each picture that FreeImage recognises and then fails to
// read; false when a picture is not there to try.
bool FindUnread(int count, char** pictures, std::vector<FREE_IMAGE_FORMAT>& unread) {
    for (int i = 0; i < count; ++i) {
        if (std::FILE* file = std::fopen(pictures[i], "rb")) {
            std::fclose(file);
        } else {
            std::fprintf(stderr, "cannot read %s\n", pictures[i]);
            return false;
        }
        const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(pictures[i], 0);
        FIBITMAP* image = format != FIF_UNKNOWN ? FreeImage_Load(format, pictures[i], 0) : nullptr;
        if (image == nullptr && format != FIF_UNKNOWN) {
            std::fprintf(stderr, "FreeImage does not read %s: its type is left out\n", pictures[i]);
            unread.push_back(format);
        }
        FreeImage_Unload(image);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<FREE_IMAGE_FORMAT> unread;
    if (!FindUnread(argc - 1, argv + 1, unread)) {
        return 1;
    }
    std::vector<std::string> types;
    const auto add = [&types](const std::string& type) {
        if (!type.empty() && std::find(types.begin(), types.end(), type) == types.end()) {
            types.push_back(type);
        }
    };
    for (int id = 0; id < FreeImage_GetFIFCount(); ++id) {
        const auto format = static_cast<FREE_IMAGE_FORMAT>(id);
        const char* type = FreeImage_GetFIFMimeType(format);
        if (!FreeImage_FIFSupportsReading(format) || type == nullptr ||
            std::find(unread.begin(), unread.end(), format) != unread.end()) {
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
