/*
 * Builds filter strings for open and save dialogs from FreeImage's plugin registry, as
 * descriptions and patterns separated by bars. The open filter joins one entry per readable
 * format, each with a combined pattern; the save filter gives every extension of a writable format
 * its own entry. The registry is queried on each call and nothing is cached.
 */
#include "FreeUtils.h"

namespace {

// Every id of the registry, as it stands now (plugins may be registered at run time),
// after FIF_UNKNOWN.
constexpr int FirstFormat = FIF_UNKNOWN;
// Ids count from 0, so the last is one below the count.
int LastFormat() {
    return FreeImage_GetFIFCount() - 1;
}

FREE_IMAGE_FORMAT Format(int id) {
    return static_cast<FREE_IMAGE_FORMAT>(id);
}

// Null becomes empty, since a std::string must not be built from a null pointer.
std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

std::string Trimmed(const std::string& s) {
    auto isBlank = [](char c) {
        // Without the cast, bytes above 127 would be negative where char is signed, and be trimmed
        // as blanks.
        return static_cast<unsigned char>(c) <= 32;
    };
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && isBlank(s[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(s[end - 1])) {
        --end;
    }
    return s.substr(begin, end - begin);
}

std::string AsciiUpper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

// The closing bar lets entries be appended directly: "tif" gives "(TIF)|*.tif|" after the
// description.
std::string SaveEntry(const std::string& description, const std::string& extension) {
    return description + " (" + AsciiUpper(extension) + ")|*." + extension + "|";
}

} // namespace

// The comma-separated list "tif,tiff" becomes "*.tif;*.tiff"; an empty one leaves "*.".
std::string ExtensionPattern(FREE_IMAGE_FORMAT format) {
    std::string result = "*.";
    for (char c : Text(FreeImage_GetFIFExtensionList(format))) {
        if (c == ',') {
            result += ";*.";
        } else {
            result += c;
        }
    }
    return result;
}

std::string AllExtensionsPattern() {
    std::string result = ExtensionPattern(FIF_UNKNOWN);
    for (int id = FirstFormat; id <= LastFormat(); ++id) {
        result += ';';
        result += ExtensionPattern(Format(id));
    }
    return result;
}

std::string FormatFilter(FREE_IMAGE_FORMAT format) {
    if (format == FIF_UNKNOWN) {
        return {};
    }
    const std::string description = Trimmed(Text(FreeImage_GetFIFDescription(format)));
    const std::string pattern = ExtensionPattern(format);
    return description + "(" + pattern + ")|" + pattern;
}

std::string OpenDialogFilter() {
    std::string result = "All supported formats|" + AllExtensionsPattern();
    for (int id = FirstFormat; id <= LastFormat(); ++id) {
        if (FreeImage_FIFSupportsReading(Format(id))) {
            // The bar goes before each entry, so this filter ends without one, unlike the save
            // filter.
            result += '|';
            result += FormatFilter(Format(id));
        }
    }
    return result;
}

std::string SaveDialogFilter() {
    std::string result;
    for (int id = FirstFormat; id <= LastFormat(); ++id) {
        if (!FreeImage_FIFSupportsWriting(Format(id))) {
            continue;
        }
        const std::string description = Text(FreeImage_GetFIFDescription(Format(id)));
        std::string current;
        for (char c : Text(FreeImage_GetFIFExtensionList(Format(id)))) {
            if (c == ',') {
                result += SaveEntry(description, current);
                current.clear();
            } else {
                current += c;
            }
        }
        // An empty list still gives one entry.
        result += SaveEntry(description, current);
    }
    return result;
}
