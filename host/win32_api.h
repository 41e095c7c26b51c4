// The Win32 operations of kernel32 and user32 that the filters bind by name.
#ifndef ZARVO_HOST_WIN32_API_H_
#define ZARVO_HOST_WIN32_API_H_

#include "host/windows_types.h"

#define MAX_PATH 260
#define MB_OK 0x00000000
#define MB_ICONWARNING 0x00000030
#define IDOK 1

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

extern "C" {

// Module lookup: finds a library already loaded into the process; never loads one.
HMODULE WINAPI GetModuleHandleA(const char* moduleName);
FARPROC WINAPI GetProcAddress(HMODULE module, const char* procName);

// Temporary files, file handles and file deletion (DeleteFileW takes a UTF-16 path).
DWORD WINAPI GetTempPathA(DWORD bufferLength, char* buffer);
UINT WINAPI GetTempFileNameA(const char* pathName, const char* prefix, UINT unique,
                             char* tempFileName);
DWORD WINAPI GetCurrentProcessId(void);
HANDLE WINAPI CreateFileA(const char* fileName, DWORD access, DWORD shareMode, void* security,
                          DWORD creation, DWORD attributes, HANDLE templateFile);
BOOL WINAPI WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                      void* overlapped);
BOOL WINAPI CloseHandle(HANDLE object);
BOOL WINAPI DeleteFileA(const char* fileName);
BOOL WINAPI DeleteFileW(const WCHAR* fileName);

// The message box.
int WINAPI MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type);

}  // extern "C"

#endif  // ZARVO_HOST_WIN32_API_H_
