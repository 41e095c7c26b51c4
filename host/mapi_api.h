// MAPI as the filters and the platform's converter use it: property values, the IMAPIProp,
// IMessage, IAttach and IMAPITable interfaces with their published slot order, the MAPI32
// operations bound by ordinal, and Outlook's IConverterSession.
#ifndef ZARVO_HOST_MAPI_API_H_
#define ZARVO_HOST_MAPI_API_H_

#include "host/com_api.h"

// Property tags: the high 16 bits are the property ID, the low 16 bits its type.
#define PROP_TYPE(tag) ((ULONG)(tag)&0xFFFF)
// Worked example: PROP_TAG(PT_UNICODE, 0x0037) is 0x0037001F; PROP_ID of that tag is 0x0037 and
// PROP_TYPE is 0x001F.
#define PROP_ID(tag) (((ULONG)(tag)) >> 16)
#define PROP_TAG(type, id) ((((ULONG)(id)) << 16) | ((ULONG)(type)))
// Keeps the ID and replaces the type: CHANGE_PROP_TYPE(0x0037001F, PT_STRING8) is 0x0037001E.
#define CHANGE_PROP_TYPE(tag, type) ((((ULONG)(tag)) & 0xFFFF0000) | (ULONG)(type))

// Type codes for a tag's low 16 bits; each one selects which PropValueUnion member holds the
// value.
#define PT_UNSPECIFIED 0x0000
#define PT_NULL 0x0001
#define PT_I2 0x0002
#define PT_LONG 0x0003
#define PT_R4 0x0004
#define PT_DOUBLE 0x0005
#define PT_CURRENCY 0x0006
#define PT_APPTIME 0x0007
#define PT_ERROR 0x000A
#define PT_BOOLEAN 0x000B
#define PT_OBJECT 0x000D
#define PT_I8 0x0014
#define PT_STRING8 0x001E
#define PT_UNICODE 0x001F
#define PT_SYSTIME 0x0040
#define PT_CLSID 0x0048
#define PT_SVREID 0x00FB
#define PT_SRESTRICT 0x00FD
#define PT_ACTIONS 0x00FE
#define PT_BINARY 0x0102
// ORed onto a base type to make it multi-valued: PT_LONG | MV_FLAG is 0x1003, whose value is read
// from Value.MVl.
#define MV_FLAG 0x1000

// Flags.
#define MAPI_UNICODE 0x80000000u
// Each flag group below belongs to its own call's flags argument, so equal bits in different
// groups do not clash: MAPI_MODIFY, KEEP_OPEN_READONLY and TBL_NOWAIT are all 1.
#define MAPI_MODIFY 0x00000001u
#define MAPI_CREATE 0x00000002u
#define MAPI_DEFERRED_ERRORS 0x00000008u
#define MAPI_BEST_ACCESS 0x00000010u
// KEEP_OPEN_* and FORCE_SAVE go to SaveChanges; after a save without a KEEP_OPEN flag, the object
// accepts no further changes.
#define KEEP_OPEN_READONLY 0x00000001u
#define KEEP_OPEN_READWRITE 0x00000002u
#define FORCE_SAVE 0x00000004u
#define MODRECIP_ADD 0x00000002u
#define MODRECIP_MODIFY 0x00000004u
#define MODRECIP_REMOVE 0x00000008u
// Values of MAPINAMEID::ulKind, choosing Kind.lID or Kind.lpwstrName.
#define MNID_ID 0
#define MNID_STRING 1
#define TBL_NOWAIT 0x00000001u
// Starting points for IMAPITable::SeekRow; SeekRow(BOOKMARK_BEGINNING, 0, ...) rewinds to the
// first row.
#define BOOKMARK_BEGINNING 0u
#define BOOKMARK_CURRENT 1u
#define BOOKMARK_END 2u

// MAPI results.
#define MAPI_E_CALL_FAILED ((HRESULT)0x80004005L)
// A set high bit marks failure, so every MAPI_E value tests as failed.
#define MAPI_E_NOT_ENOUGH_MEMORY ((HRESULT)0x8007000EL)
#define MAPI_E_INVALID_PARAMETER ((HRESULT)0x80070057L)
#define MAPI_E_INTERFACE_NOT_SUPPORTED ((HRESULT)0x80004002L)
#define MAPI_E_NO_ACCESS ((HRESULT)0x80070005L)
#define MAPI_E_NO_SUPPORT ((HRESULT)0x80040102L)
#define MAPI_E_BAD_CHARWIDTH ((HRESULT)0x80040103L)
#define MAPI_E_STRING_TOO_LONG ((HRESULT)0x80040105L)
#define MAPI_E_UNKNOWN_FLAGS ((HRESULT)0x80040106L)
#define MAPI_E_INVALID_ENTRYID ((HRESULT)0x80040107L)
#define MAPI_E_CORRUPT_DATA ((HRESULT)0x8004011BL)
#define MAPI_E_NOT_FOUND ((HRESULT)0x8004010FL)
#define MAPI_E_OBJECT_CHANGED ((HRESULT)0x80040109L)
#define MAPI_E_NOT_INITIALIZED ((HRESULT)0x80040605L)
#define MAPI_E_UNCONFIGURED ((HRESULT)0x8004011CL)
// The high bit is clear, so this counts as success: GetProps returns it when some requested values
// came back as PT_ERROR entries, each with its SCODE in Value.err.
#define MAPI_W_ERRORS_RETURNED ((HRESULT)0x00040380L)

// cb bytes at lpb, with no terminator; a cb of 0 is an empty value.
struct SBinary {
  ULONG cb;
  BYTE* lpb;
};
struct CURRENCY {
  // A COM currency: a 64-bit integer scaled by 10,000, so 1.5 is stored as 15000.
  LONGLONG int64;
};

// Multi-valued property arrays.
struct SShortArray {
  // Each multi-valued array below is cValues followed by a pointer to that many elements of the
  // base type.
  ULONG cValues;
  short* lpi;
};
struct SLongArray {
  ULONG cValues;
  LONG* lpl;
};
struct SRealArray {
  ULONG cValues;
  float* lpflt;
};
struct SDoubleArray {
  ULONG cValues;
  double* lpdbl;
};
struct SCurrencyArray {
  ULONG cValues;
  CURRENCY* lpcur;
};
struct SAppTimeArray {
  ULONG cValues;
  double* lpat;
};
struct SDateTimeArray {
  ULONG cValues;
  FILETIME* lpft;
};
struct SBinaryArray {
  ULONG cValues;
  SBinary* lpbin;
};
struct SLPSTRArray {
  ULONG cValues;
  char** lppszA;
};
struct SWStringArray {
  ULONG cValues;
  WCHAR** lppszW;
};
struct SGuidArray {
  ULONG cValues;
  GUID* lpguid;
};
struct SLargeIntegerArray {
  ULONG cValues;
  LARGE_INTEGER* lpli;
};

// The live member is set by PROP_TYPE of the enclosing tag: PT_LONG reads l, PT_UNICODE reads
// lpszW, PT_BINARY reads bin and PT_ERROR reads err, and a type ORed with MV_FLAG reads the
// matching MV member.
union PropValueUnion {
  short i;
  LONG l;
  ULONG ul;
  float flt;
  double dbl;
  unsigned short b;
  CURRENCY cur;
  double at;
  FILETIME ft;
  char* lpszA;
  SBinary bin;
  WCHAR* lpszW;
  GUID* lpguid;
  LARGE_INTEGER li;
  SShortArray MVi;
  SLongArray MVl;
  SRealArray MVflt;
  SDoubleArray MVdbl;
  SCurrencyArray MVcur;
  SAppTimeArray MVat;
  SDateTimeArray MVft;
  SBinaryArray MVbin;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SGuidArray MVguid;
  SLargeIntegerArray MVli;
  SCODE err;
  LONG x;
};

struct SPropValue {
  ULONG ulPropTag;
  // Carries no data; it puts Value at offset 8 whatever the packing.
  ULONG dwAlignPad;
  PropValueUnion Value;
};

// Counted arrays whose last member runs on past its declared length.
struct SPropTagArray {
  // aulPropTag is declared with one element, but the block holds cValues of them; size it with
  // CbNewSPropTagArray.
  ULONG cValues;
  ULONG aulPropTag[1];
};
// Reported by SetProps and DeleteProps: ulIndex points into the array that was passed, and scode
// says why that property failed.
struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
};
struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
};
struct SRow {
  // ulAdrEntryPad matches ADRENTRY's ulReserved1, so an SRow and an ADRENTRY have the same layout,
  // field for field.
  ULONG ulAdrEntryPad;
  ULONG cValues;
  SPropValue* lpProps;
};
struct SRowSet {
  // A cRows of 0 from QueryRows means no rows remain.
  ULONG cRows;
  SRow aRow[1];
};
struct ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  SPropValue* rgPropVals;
};
struct ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[1];
};

// Bytes for a counted array of n items: the header up to the array, plus n items.
// CbNewSPropTagArray(3) is 4 + 3 * 4 = 16.
#define CbNewSPropTagArray(n) (offsetof(SPropTagArray, aulPropTag) + (n) * sizeof(ULONG))
#define CbNewSRowSet(n) (offsetof(SRowSet, aRow) + (n) * sizeof(SRow))
#define CbNewADRLIST(n) (offsetof(ADRLIST, aEntries) + (n) * sizeof(ADRENTRY))
#define CbNewSPropProblemArray(n) \
  (offsetof(SPropProblemArray, aProblem) + (n) * sizeof(SPropProblem))

union MapiNameKind {
  LONG lID;
  WCHAR* lpwstrName;
};
// Names a property by property set plus either a numeric ID or a string; GetIDsFromNames maps such
// names to tags, and GetNamesFromIDs maps tags back to names.
struct MAPINAMEID {
  GUID* lpguid;
  ULONG ulKind;
  MapiNameKind Kind;
};

// Filled by GetLastError; lpszError and lpszComponent describe the last failure.
struct MAPIERROR {
  ULONG ulVersion;
  char* lpszError;
  char* lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
};

// Opaque to everything here: restrictions, sort orders, progress objects, notifications.
struct SRestriction;
struct SSortOrderSet;
struct IMAPIProgress;
struct IMAPIAdviseSink;

// Each interface lists its methods in vtable order, and the trailing numbers are slots, with
// IUnknown's three methods at 0 to 2. Inserting or reordering a declaration shifts every later
// slot, and calls then land on the wrong method.
struct IMAPITable : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT result, ULONG flags,
                                                 MAPIERROR** error) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE Advise(ULONG eventMask, IMAPIAdviseSink* sink,
                                           ULONG* connection) = 0;                           // 4
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG connection) = 0;                          // 5
  virtual HRESULT STDMETHODCALLTYPE GetStatus(ULONG* status, ULONG* type) = 0;               // 6
  // Chooses which tags each row from QueryRows carries, and in what order.
  virtual HRESULT STDMETHODCALLTYPE SetColumns(SPropTagArray* columns, ULONG flags) = 0;     // 7
  virtual HRESULT STDMETHODCALLTYPE QueryColumns(ULONG flags, SPropTagArray** columns) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE GetRowCount(ULONG flags, ULONG* count) = 0;              // 9
  // Moves rowCount rows from bookmark, backwards when negative; rowsSought receives how many rows
  // were actually moved.
  virtual HRESULT STDMETHODCALLTYPE SeekRow(ULONG bookmark, LONG rowCount,
                                            LONG* rowsSought) = 0;                          // 10
  virtual HRESULT STDMETHODCALLTYPE SeekRowApprox(ULONG numerator, ULONG denominator) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE QueryPosition(ULONG* row, ULONG* numerator,
                                                  ULONG* denominator) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE FindRow(SRestriction* restriction, ULONG origin,
                                            ULONG flags) = 0;                              // 13
  virtual HRESULT STDMETHODCALLTYPE Restrict(SRestriction* restriction, ULONG flags) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE CreateBookmark(ULONG* bookmark) = 0;                   // 15
  virtual HRESULT STDMETHODCALLTYPE FreeBookmark(ULONG bookmark) = 0;                      // 16
  virtual HRESULT STDMETHODCALLTYPE SortTable(SSortOrderSet* order, ULONG flags) = 0;      // 17
  virtual HRESULT STDMETHODCALLTYPE QuerySortOrder(SSortOrderSet** order) = 0;             // 18
  // Slot 19. Returns up to rowCount rows from the current position and advances past them.
  virtual HRESULT STDMETHODCALLTYPE QueryRows(LONG rowCount, ULONG flags, SRowSet** rows) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE ExpandRow(ULONG instanceKeySize, BYTE* instanceKey,
                                              ULONG rowCount, ULONG flags, SRowSet** rows,
                                              ULONG* moreRows) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE CollapseRow(ULONG instanceKeySize, BYTE* instanceKey,
                                                ULONG flags, ULONG* rowCount) = 0;  // 22
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(ULONG flags, ULONG timeout,
                                                      ULONG* tableStatus) = 0;  // 23
  virtual HRESULT STDMETHODCALLTYPE GetCollapseState(ULONG flags, ULONG instanceKeySize,
                                                     BYTE* instanceKey, ULONG* stateSize,
                                                     BYTE** state) = 0;  // 24
  virtual HRESULT STDMETHODCALLTYPE SetCollapseState(ULONG flags, ULONG stateSize, BYTE* state,
                                                     ULONG* bookmark) = 0;  // 25
};

struct IMAPIProp : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT result, ULONG flags,
                                                 MAPIERROR** error) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE SaveChanges(ULONG flags) = 0;         // 4
  // Slot 5. Null tags asks for every property. The values arrive in one MAPI buffer, which is
  // freed with MAPIFreeBuffer; a value that cannot be read comes back typed PT_ERROR.
  virtual HRESULT STDMETHODCALLTYPE GetProps(SPropTagArray* tags, ULONG flags, ULONG* count,
                                             SPropValue** values) = 0;                   // 5
  virtual HRESULT STDMETHODCALLTYPE GetPropList(ULONG flags, SPropTagArray** tags) = 0;  // 6
  // Opens one property as an object of interface iid, such as a stream for a value too large for
  // GetProps.
  virtual HRESULT STDMETHODCALLTYPE OpenProperty(ULONG tag, const IID* iid, ULONG options,
                                                 ULONG flags, IUnknown** object) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE SetProps(ULONG count, SPropValue* values,
                                             SPropProblemArray** problems) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE DeleteProps(SPropTagArray* tags,
                                                SPropProblemArray** problems) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE CopyTo(ULONG excludeIidCount, const IID* excludeIids,
                                           SPropTagArray* excludeTags, ULONG_PTR uiParam,
                                           IMAPIProgress* progress, const IID* iid, void* target,
                                           ULONG flags,
                                           SPropProblemArray** problems) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE CopyProps(SPropTagArray* tags, ULONG_PTR uiParam,
                                              IMAPIProgress* progress, const IID* iid, void* target,
                                              ULONG flags,
                                              SPropProblemArray** problems) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE GetNamesFromIDs(SPropTagArray** tags, GUID* guid, ULONG flags,
                                                    ULONG* count,
                                                    MAPINAMEID*** names) = 0;  // 12
  // Slot 13. With MAPI_CREATE, names not yet known are given new IDs; the returned tags carry type
  // PT_UNSPECIFIED, so a type is set with CHANGE_PROP_TYPE before use.
  virtual HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags,
                                                    SPropTagArray** tags) = 0;
};

// Adds no methods, so an attachment is used through IMAPIProp's slots alone.
struct IAttach : IMAPIProp {};

struct IMessage : IMAPIProp {
  // Slot 14, the first slot after IMAPIProp's 0 to 13.
  virtual HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenAttach(ULONG number, const IID* iid, ULONG flags,
                                               IAttach** attach) = 0;  // 15
  // number receives the new attachment's number, which is the key that OpenAttach and DeleteAttach
  // take.
  virtual HRESULT STDMETHODCALLTYPE CreateAttach(const IID* iid, ULONG flags, ULONG* number,
                                                 IAttach** attach) = 0;  // 16
  virtual HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG number, ULONG_PTR uiParam,
                                                 IMAPIProgress* progress,
                                                 ULONG flags) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG flags, ADRLIST* list) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG flags) = 0;                    // 20
  virtual HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG flags) = 0;                      // 21
};

// Interface identifiers for the iid arguments of OpenProperty, OpenAttach, CreateAttach and
// CopyTo.
inline constexpr IID IID_IMAPITable = {
    0x00020301, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMAPIProp = {
    0x00020303, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMessage = {
    0x00020307, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IAttachment = {
    0x00020308, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Outlook's MIME converter.
#define IET_BINARY 0
// Like IET_BINARY, these values go to SetEncoding; the SAVE_ values go to SetSaveFormat.
#define IET_BASE64 1
#define IET_UUENCODE 2
#define IET_QP 3
#define IET_7BIT 4
#define IET_8BIT 5
#define SAVE_RFC822 0
#define SAVE_RFC1521 1
// CCSF_ bits are ORed into the flags of MIMEToMAPI and MAPIToMIMEStm; for example, CCSF_SMTP |
// CCSF_NO_MSGID is 0x4002.
#define CCSF_SMTP 0x0002u
#define CCSF_NOHEADERS 0x0004u
#define CCSF_USE_TNEF 0x0010u
#define CCSF_INCLUDE_BCC 0x0020u
#define CCSF_8BITHEADERS 0x0040u
#define CCSF_USE_RTF 0x0080u
#define CCSF_PLAIN_TEXT_ONLY 0x1000u
#define CCSF_NO_MSGID 0x4000u
#define CCSF_EMBEDDED_MESSAGE 0x8000u

// The PlaceHolder entries only keep slots 5 and 8 to 10 occupied, so the later methods land on
// their own slots.
struct IConverterSession : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetAdrBook(void* addressBook) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE SetEncoding(DWORD encoding) = 0;    // 4
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder1() = 0;                 // 5
  virtual HRESULT STDMETHODCALLTYPE MIMEToMAPI(IStream* mime, IMessage* message,
                                               const char* sourceServer,
                                               ULONG flags) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE MAPIToMIMEStm(IMessage* message, IStream* mime,
                                                  ULONG flags) = 0;               // 7
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder2() = 0;                           // 8
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder3() = 0;                           // 9
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder4() = 0;                           // 10
  virtual HRESULT STDMETHODCALLTYPE SetTextWrapping(BOOL wrap, ULONG width) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE SetSaveFormat(DWORD format) = 0;              // 12
};

// The class and interface identifiers used to create the converter through COM.
inline constexpr CLSID CLSID_IConverterSession = {
    0x4E3A7680, 0xB77A, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};
inline constexpr IID IID_IConverterSession = {
    0x4B401570, 0xB77B, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};

// MAPI32 operations.
struct MsgSession;
typedef MsgSession* LPMSGSESS;
// The shapes of MAPIAllocateBuffer, MAPIAllocateMore and MAPIFreeBuffer, so those functions can be
// handed to OpenIMsgOnIStg.
typedef SCODE(STDAPICALLTYPE* LPALLOCATEBUFFER)(ULONG size, void** buffer);
typedef SCODE(STDAPICALLTYPE* LPALLOCATEMORE)(ULONG size, void* parent, void** buffer);
typedef ULONG(STDAPICALLTYPE* LPFREEBUFFER)(void* buffer);
// A function type, not a pointer: OpenIMsgOnIStg takes its address and calls it with callerData
// when the message is released.
typedef void(STDAPICALLTYPE MSGCALLRELEASE)(ULONG callerData, IMessage* message);

extern "C" {

// Must succeed before the other MAPI calls; each successful call is balanced by one
// MAPIUninitialize.
HRESULT STDAPICALLTYPE MAPIInitialize(void* init);
void STDAPICALLTYPE MAPIUninitialize();
IMalloc* STDAPICALLTYPE MAPIGetDefaultMalloc();
SCODE STDAPICALLTYPE OpenIMsgSession(IMalloc* allocator, ULONG flags, LPMSGSESS* session);
void STDAPICALLTYPE CloseIMsgSession(LPMSGSESS session);
SCODE STDAPICALLTYPE MAPIAllocateBuffer(ULONG size, void** buffer);
// The block belongs to parent and is freed along with it by a single MAPIFreeBuffer on parent, not
// on its own.
SCODE STDAPICALLTYPE MAPIAllocateMore(ULONG size, void* parent, void** buffer);
ULONG STDAPICALLTYPE MAPIFreeBuffer(void* buffer);
// Builds an IMessage over storage within session, using the given allocators; release is called
// with callerData when the message is released.
SCODE STDAPICALLTYPE OpenIMsgOnIStg(LPMSGSESS session, LPALLOCATEBUFFER allocateBuffer,
                                    LPALLOCATEMORE allocateMore, LPFREEBUFFER freeBuffer,
                                    IMalloc* allocator, void* support, IStorage* storage,
                                    MSGCALLRELEASE* release, ULONG callerData, ULONG flags,
                                    IMessage** message);

}  // extern "C"

#endif  // ZARVO_HOST_MAPI_API_H_
