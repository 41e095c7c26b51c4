// The filter libraries the client runs: the native build (libzarvoexport.so,
// libzarvoimport.so, loaded with dlopen) or the shipped Windows DLLs (zarvoexport.dll,
// zarvoimport.dll, run on the stand-in's 32-bit emulator), chosen with --filters.
#ifndef ZARVO_CLIENT_FILTER_LIBRARY_H_
#define ZARVO_CLIENT_FILTER_LIBRARY_H_

#include <functional>
#include <string>

#include "host/windows_types.h"

namespace client {

// A filter entry point: STATUS entry(context, 0, module, 0, path). The context is the
// 64-byte block of host/filter_context.h.
typedef std::function<STATUS(const BYTE* context, DWORD, HMODULE, DWORD, const char* path)>
    FilterEntry;

// Which build --filters names: "native" or "windows"; false for anything else.
bool ParseFilterBuild(const std::string& text, bool* windows);

// Loads the filter named `filter` ("zarvoexport" or "zarvoimport") of the chosen build and
// finds `entry`. An empty function after saying why.
FilterEntry LoadFilter(const std::string& filter, const char* entry, bool windows);

}  // namespace client

#endif  // ZARVO_CLIENT_FILTER_LIBRARY_H_
