// Decoder process: the file it reads, through FreeImage's I/O procedures; the file is
// hostile, and so is a loader it has taken over.
#pragma once

#include "FileBytes.h"
#include "FreeImagePtr.h"

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>

// The file as the loaders read it: the same stdio calls FreeImage makes when it opens a file
// by name, counting what is asked for beyond the end, and telling the program how far the
// loader has got (Reading records).
//
// A loader that goes on reading long after the end of the file is reading a truncated
// file as if it were whole: its image would be made mostly of bytes that are not there,
// and some loaders spin through such files for minutes. The load is stopped then
// (ReadPastEnd): beyond the file's size, and at least 16 MiB, which covers the read-ahead of
// the libraries (OpenJPEG asks for 1 MiB at a time, and again after the end).
class TFileSource {
public:
    // The descriptor the program sent, which must be a regular file's; ends the process
    // (NotRegularFile, NotOpened) when it is not one.
    explicit TFileSource(int fd);
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;

    FreeImageIO& Io() { return FIo; }
    fi_handle Handle() { return this; }
    int Fd() const;
    uint64_t Size() const { return FSize; }
    // From here on, the program hears how far the loader has read, about a hundred times a
    // file.
    void ReportReading();
    // Reads the file from its start with format's loader; none when it gives none or lets an
    // error escape. The allowance past its end counts afresh for each read.
    TFreeImagePtr Load(FREE_IMAGE_FORMAT format, int flags);
    // Bytes the loaders have read so far, all reads together: a file read twice counts twice.
    uint64_t BytesRead() const { return FRead; }
    // From here on, the loaders read overlay's bytes in place of the file's.
    void Overlay(const TOverlay& overlay) { FOverlay = overlay; }

private:
    static unsigned ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle);
    static unsigned WriteProc(void* buffer, unsigned size, unsigned count, fi_handle handle);
    static int SeekProc(fi_handle handle, long offset, int origin);
    static long TellProc(fi_handle handle);

    FreeImageIO FIo{ReadProc, WriteProc, SeekProc, TellProc};
    FILE* FFile = nullptr;
    uint64_t FSize = 0;
    uint64_t FPastEnd = 0;
    uint64_t FPastEndAllowance = 0;
    // Where the loader reads, kept here as ftell would cost a system call a read.
    uint64_t FPosition = 0;
    uint64_t FRead = 0;
    uint64_t FReported = 0;
    uint64_t FReportStep = UINT64_MAX;
    TOverlay FOverlay;
};
