#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// The kernel's flags of the mapping that holds address, as /proc/self/smaps lists them.
inline std::string MappingFlags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long start = 0;
        unsigned long end = 0;
        // Only a mapping's first line starts with its range; the others with a key.
        const bool first = line.find(':') == std::string::npos || line.find(':') > line.find(' ');
        if (first && std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line + " ";
        }
    }
    return {};
}

// madvise(MADV_HUGEPAGE) marks a mapping "hg"; the C library's own mappings are not.
inline bool AdvisedHugePages(const void* address) {
    return MappingFlags(address).find(" hg ") != std::string::npos;
}

// What the mapping that holds address maps, as /proc/self/maps names it: a file's path,
// "/memfd:NAME (deleted)" for shared memory, empty for anonymous memory.
inline std::string MappingName(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0;
        unsigned long end = 0;
        int nameAt = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &nameAt) >= 2 &&
            start <= at && at < end)
            return nameAt > 0 ? line.substr(static_cast<size_t>(nameAt)) : std::string();
    }
    return {};
}
