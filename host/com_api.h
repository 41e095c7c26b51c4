// COM and structured storage as the filters and the platform's COM classes use them: the
// interfaces IUnknown, IClassFactory, IMalloc, IStream, IStorage and IEnumSTATSTG with their
// published slot order, and the ole32 operations bound by name.
#ifndef ZARVO_HOST_COM_API_H_
#define ZARVO_HOST_COM_API_H_

#include "host/windows_types.h"

// Pointer-width integers, so IMalloc's block sizes match the width of an address on whichever
// build this is compiled for.
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;

// Asks CoCreateInstance for a server loaded into this process only; the entry frame's converter
// request passes it.
#define CLSCTX_INPROC_SERVER 0x1

// Storage modes and commit flags.
#define STGM_READ 0x00000000
// Access takes the low bits and sharing the 0x70 field, and CREATE or TRANSACTED is ORed in beside
// them; for example, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE is 0x1012.
#define STGM_WRITE 0x00000001
#define STGM_READWRITE 0x00000002
// Share modes are values of one field, not single bits, so test them with (mode & 0x70) == value;
// DENY_READ & DENY_WRITE is 0x20, non-zero, which makes a plain bit test wrong.
#define STGM_SHARE_DENY_NONE 0x00000040
#define STGM_SHARE_DENY_READ 0x00000030
#define STGM_SHARE_DENY_WRITE 0x00000020
#define STGM_SHARE_EXCLUSIVE 0x00000010
#define STGM_CREATE 0x00001000
// Zero, like STGM_READ and STGM_DIRECT: it is the default, so mode & STGM_FAILIFTHERE is always
// zero, and it can only be read as STGM_CREATE being absent.
#define STGM_FAILIFTHERE 0x00000000
#define STGM_TRANSACTED 0x00010000
#define STGM_DIRECT 0x00000000
// Flags for IStream::Commit and IStorage::Commit; STGC_DEFAULT, zero, is the ordinary argument.
#define STGC_DEFAULT 0
#define STGC_OVERWRITE 1

// Values of STATSTG::type, which tell a substorage from a stream while enumerating a storage.
#define STGTY_STORAGE 1
#define STGTY_STREAM 2
#define STATFLAG_DEFAULT 0
// STATFLAG_NONAME leaves pwcsName unset, so there is then no name to free.
#define STATFLAG_NONAME 1

// Seek origins: the move counts from the start, the current position or the end; from the end, a
// negative move goes back into the stream.
#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

// Storage failures: the top bit marks a failure and facility 3 marks storage, so each of these
// fails a SUCCEEDED test, and the low word carries the code.
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)
#define STG_E_PATHNOTFOUND ((HRESULT)0x80030003L)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#define STG_E_INVALIDHANDLE ((HRESULT)0x80030006L)
#define STG_E_INSUFFICIENTMEMORY ((HRESULT)0x80030008L)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009L)
#define STG_E_WRITEFAULT ((HRESULT)0x8003001DL)
#define STG_E_READFAULT ((HRESULT)0x8003001EL)
#define STG_E_SHAREVIOLATION ((HRESULT)0x80030020L)
#define STG_E_LOCKVIOLATION ((HRESULT)0x80030021L)
#define STG_E_FILEALREADYEXISTS ((HRESULT)0x80030050L)
#define STG_E_INVALIDPARAMETER ((HRESULT)0x80030057L)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070L)
#define STG_E_INVALIDNAME ((HRESULT)0x800300FCL)
#define STG_E_INVALIDFLAG ((HRESULT)0x800300FFL)
#define STG_E_REVERTED ((HRESULT)0x80030102L)
// Same value as STG_E_FILENOTFOUND, so the two are one status: a caller cannot tell them apart,
// and they cannot both be case labels in one switch.
#define STG_E_FILENOTFOUND_OR_INVALID ((HRESULT)0x80030002L)
#define STG_E_INVALIDHEADER ((HRESULT)0x800300FBL)
#define STG_E_DOCFILECORRUPT ((HRESULT)0x80030109L)
#define STG_E_UNKNOWN ((HRESULT)0x800300FDL)

// Filled by IStream::Stat, IStorage::Stat and IEnumSTATSTG::Next across the COM boundary, so the
// field order and widths must keep the published layout.
struct STATSTG {
  OLECHAR* pwcsName;  // allocated with CoTaskMemAlloc; the caller frees it
  DWORD type;
  // A stream's length in bytes, held in 64 bits, so a stream past 4 GiB still reports its size.
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  // The STGM mode the element was opened with.
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// A null-terminated array of element names to exclude; a null SNB excludes nothing.
typedef OLECHAR** SNB;

// The slot numbers are vtable positions: callers on either side reach a method by its index, so
// the methods must stay declared in exactly this order, with each derived interface continuing its
// base's numbering. Adding or moving one shifts every later slot.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;  // 0
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;                                     // 1
  virtual ULONG STDMETHODCALLTYPE Release() = 0;                                    // 2
};

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                                   void** object) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;          // 4
};

// Free and Realloc take only blocks from the same allocator's Alloc; MAPIGetDefaultMalloc supplies
// the allocator the entry frame hands to OpenIMsgSession.
struct IMalloc : IUnknown {
  virtual void* STDMETHODCALLTYPE Alloc(SIZE_T size) = 0;                 // 3
  virtual void* STDMETHODCALLTYPE Realloc(void* block, SIZE_T size) = 0;  // 4
  virtual void STDMETHODCALLTYPE Free(void* block) = 0;                   // 5
  virtual SIZE_T STDMETHODCALLTYPE GetSize(void* block) = 0;              // 6
  virtual int STDMETHODCALLTYPE DidAlloc(void* block) = 0;                // 7
  virtual void STDMETHODCALLTYPE HeapMinimize() = 0;                      // 8
};

// Read may report fewer bytes than asked for at the end of the stream. IStream continues at slot
// 5, so an IStream can stand wherever this interface is wanted.
struct ISequentialStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size,
                                          ULONG* written) = 0;  // 4
};

struct IStream : ISequentialStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                         ULARGE_INTEGER* position) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) = 0;    // 6
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size,
                                           ULARGE_INTEGER* read,
                                           ULARGE_INTEGER* written) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;              // 8
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;                         // 9
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size,
                                               DWORD lockType) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size,
                                                 DWORD lockType) = 0;         // 11
  // With STATFLAG_DEFAULT, the caller frees the returned pwcsName with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD statFlag) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** clone) = 0;               // 13
};

// The slots continue at 3: Next, Skip, Reset, Clone. Next fills up to count entries, writes how
// many to fetched, and returns S_FALSE when fewer than count remained; each name it fills is the
// caller's to free.
struct IEnumSTATSTG : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, STATSTG* elements, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** clone) = 0;
};

// Reserved arguments here must be zero or null.
struct IStorage : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1,
                                                 DWORD reserved2, IStream** stream) = 0;  // 3
  // Unlike CreateStream's, the first reserved argument is a pointer, and it must be null.
  virtual HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* name, void* reserved1, DWORD mode,
                                               DWORD reserved2, IStream** stream) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1,
                                                  DWORD reserved2,
                                                  IStorage** storage) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode,
                                                SNB exclude, DWORD reserved,
                                                IStorage** storage) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE CopyTo(DWORD excludeCount, const IID* excludeIids,
                                           SNB excludeNames, IStorage* target) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR* name, IStorage* target,
                                                  const OLECHAR* newName,
                                                  DWORD flags) = 0;  // 8
  // A storage opened with STGM_TRANSACTED writes nothing to its parent until Commit, and Revert
  // drops everything since the last Commit.
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;         // 9
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;                    // 10
  virtual HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                                 IEnumSTATSTG** elements) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* name) = 0;    // 12
  virtual HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* oldName,
                                                  const OLECHAR* newName) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR* name, const FILETIME* created,
                                                    const FILETIME* accessed,
                                                    const FILETIME* modified) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;                   // 15
  virtual HRESULT STDMETHODCALLTYPE SetStateBits(DWORD bits, DWORD mask) = 0;       // 16
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD statFlag) = 0;        // 17
};

// A QueryInterface implementation compares the requested IID with these by value, so each must
// match the published bytes exactly.
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMalloc = {
    0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IStorage = {
    0x0000000B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IStream = {
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};

extern "C" {

// Each CoInitialize is balanced by one CoUninitialize on the same thread; the entry frame pairs
// them on every path that opened anything.
HRESULT STDAPICALLTYPE CoInitialize(void* reserved);
void STDAPICALLTYPE CoUninitialize();
HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                        void** object);
// The allocator behind STATSTG names: a name filled by Stat or Next is released with
// CoTaskMemFree.
void* STDAPICALLTYPE CoTaskMemAlloc(SIZE_T size);
void STDAPICALLTYPE CoTaskMemFree(void* block);

// With a null global, the call allocates fresh memory; with deleteOnRelease set, the final Release
// frees it.
HRESULT STDAPICALLTYPE CreateStreamOnHGlobal(HANDLE global, BOOL deleteOnRelease, IStream** stream);
HRESULT STDAPICALLTYPE StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved,
                                        IStorage** storage);
// The priority and exclude arguments may be null, and reserved must be zero.
HRESULT STDAPICALLTYPE StgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode,
                                      SNB exclude, DWORD reserved, IStorage** storage);

}  // extern "C"

#endif  // ZARVO_HOST_COM_API_H_
