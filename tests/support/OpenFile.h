// Tests: a file held open for the decoder's readers, which read only through a descriptor.
#pragma once

#include "FileBytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A file on disk, open for reading and closed with it.
class TOpenFile {
public:
    explicit TOpenFile(const std::string& path) : FFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat info {};
        if (FFd >= 0 && fstat(FFd, &info) == 0)
            FSize = static_cast<uint64_t>(info.st_size);
    }
    ~TOpenFile() {
        if (FFd >= 0)
            close(FFd);
    }
    TOpenFile(const TOpenFile&) = delete;
    TOpenFile& operator=(const TOpenFile&) = delete;
    TFileBytes Bytes() const { return TFileBytes(FFd, FSize); }

private:
    int FFd;
    uint64_t FSize = 0;
};

// An open file in memory that holds bytes, closed with it.
class TMemoryFile {
public:
    explicit TMemoryFile(const std::vector<std::byte>& bytes)
        : FFd(memfd_create("test-file", MFD_CLOEXEC)) {
        EXPECT_GE(FFd, 0);
        EXPECT_EQ(write(FFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        FSize = bytes.size();
    }
    ~TMemoryFile() {
        if (FFd >= 0)
            close(FFd);
    }
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;
    TFileBytes Bytes() const { return TFileBytes(FFd, FSize); }

private:
    int FFd;
    uint64_t FSize = 0;
};
