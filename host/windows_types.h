// The basic types of the Windows and Notes APIs that the filters are written against.
//
// The filters are Windows programs: 16-bit statuses, 32-bit handles, UTF-16 wide text and
// __stdcall entry points. These definitions give the same sizes on both targets; on 32-bit
// Windows the calling-convention macros take effect, on Linux they are empty.
#ifndef ZARVO_HOST_WINDOWS_TYPES_H_
#define ZARVO_HOST_WINDOWS_TYPES_H_

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define ZSTDCALL __stdcall
#define ZCDECL __cdecl
#else
#define ZSTDCALL
#define ZCDECL
#endif

// An entry point of a filter library. On Windows the .def file names the exports; elsewhere
// the symbol is made visible, all others being hidden.
#if defined(_WIN32)
#define ZARVO_ENTRY_POINT
#else
#define ZARVO_ENTRY_POINT __attribute__((visibility("default")))
#endif

// Calling conventions of the bound libraries: Notes operations, Win32 and COM methods.
#define LNPUBLIC ZSTDCALL
#define WINAPI ZSTDCALL
#define STDMETHODCALLTYPE ZSTDCALL
#define STDAPICALLTYPE ZSTDCALL

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef char16_t WCHAR;
typedef WCHAR OLECHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;

typedef void* HANDLE;
typedef void* HWND;
typedef struct ZarvoModule* HMODULE;
typedef void(ZSTDCALL* FARPROC)();

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Notes: a 16-bit status (0 is success, the low 14 bits are the code), 32-bit handles.
typedef WORD STATUS;
typedef DWORD DHANDLE;
typedef DWORD NOTEID;
typedef DHANDLE DBHANDLE;
typedef DHANDLE NOTEHANDLE;

#define NOERROR_STATUS ((STATUS)0)
#define ERR_MASK 0x3FFF

// COM results.
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
    return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i])
      return false;
  }
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) {
  return !(a == b);
}

struct LARGE_INTEGER {
  LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
  ULONGLONG QuadPart;
};
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

#endif  // ZARVO_HOST_WINDOWS_TYPES_H_
