// The stand-in ole32: the COM runtime with its class table. What the host side and tests use
// beyond the bound operations of host/com_api.h.
//
// A class is served either by a class object registered in this process
// (CoRegisterClassObject, as on Windows) or by its own shared library found beside the
// platform library, loaded on first use the way an in-process server is registered on
// Windows. Such a library exports DllGetClassObject.
#ifndef ZARVO_PLATFORM_OLE32_OLE32_H_
#define ZARVO_PLATFORM_OLE32_OLE32_H_

#include <string>

#include "host/com_api.h"
#include "platform/common/shared_bytes.h"

extern "C" {

HRESULT STDAPICALLTYPE CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context,
                                             DWORD flags, DWORD* cookie);
HRESULT STDAPICALLTYPE CoRevokeClassObject(DWORD cookie);

// What a class library exports.
typedef HRESULT(STDAPICALLTYPE* DllGetClassObjectProc)(REFCLSID clsid, REFIID iid, void** object);
}

namespace ole32 {

// Registers the library file that serves `clsid`, by file name, looked up in the folder of
// the platform library. Outlook's converter class is registered from the start.
void RegisterClassLibrary(REFCLSID clsid, const std::string& fileName);
void UnregisterClassLibrary(REFCLSID clsid);

// The folder that holds the platform library (and the class libraries beside it).
std::string PlatformLibraryFolder();

// How many CoInitialize calls on this thread are not yet matched by CoUninitialize.
int ThreadInitializeCount();

// The whole content of `stream` when it is a stream of this library (a memory stream or a
// storage's), shared with it rather than copied, so that a reader of a large text does not
// hold it twice; false for any other stream, which the caller reads as any stream. A later
// write through the stream does not change what was shared.
bool SharedStreamContent(IStream* stream, buffer::SharedBytes* content);

// Gives `stream`, when it is a stream of this library, room for `room` more bytes from its
// position, so that writing them does not move its content to ever larger blocks on the way;
// memory that is never written is never touched. Nothing for other streams, nor past the
// bound of a stream's size.
void ReserveStreamRoom(IStream* stream, uint64_t room);

// The bytes of a file's name that the name of its commit's temporary file keeps.
constexpr size_t CommitTemporaryNameBytes = 200;

// Whether `name` (a file name, no folder) is the temporary file of a commit: ".NAME.PID.XXXXXX",
// made beside the file NAME (its first CommitTemporaryNameBytes) by the process PID while it
// wrote it. If so, *target is NAME and
// *pid the writer's process ID. A writer killed during a commit leaves such a file; what it
// holds is either the new content, not yet in place, or the old one, no longer needed.
bool CommitTemporaryOf(const std::string& name, std::string* target, long* pid);

}  // namespace ole32

#endif  // ZARVO_PLATFORM_OLE32_OLE32_H_
