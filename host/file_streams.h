// The filters' binding to C library file streams. Paths are Windows paths: UTF-16 for the
// exporter's probes, native text for the importer's read-back. Every stream opened here is
// remembered, so CloseAllFileStreams closes what the module left open.
#ifndef ZARVO_HOST_FILE_STREAMS_H_
#define ZARVO_HOST_FILE_STREAMS_H_

#include <cstdio>

#include "host/windows_types.h"

// A stream on the file at a UTF-16 path, or null.
FILE* OpenFileStream(const WCHAR* path, const char* mode);
// A stream on the file at a native-text path, or null.
FILE* OpenNarrowFileStream(const char* path, const char* mode);
// Closes a stream opened here.
int CloseFileStream(FILE* stream);
// Closes every stream opened here and not yet closed; returns how many.
int CloseAllFileStreams();

// What each target provides: the C library's own open on its paths.
extern "C" {
FILE* ZCDECL ZarvoOpenFileW(const WCHAR* path, const char* mode);
FILE* ZCDECL ZarvoOpenFileA(const char* path, const char* mode);
}

#endif  // ZARVO_HOST_FILE_STREAMS_H_
