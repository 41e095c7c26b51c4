// OLE object attachments (PR_ATTACH_METHOD ATTACH_OLE) as files for the MAPI -> MIME writer.
// Their data is no stream but an object storage (PR_ATTACH_DATA_OBJ opened as IStorage):
// either a packaged file, an OLE1 Package in its "\x01Ole10Native" stream, which gives the
// file with its own name, or some application's document, which is written out whole as a
// compound file of its own.
#ifndef ZARVO_PLATFORM_CONVERTER_MAPI_OLE_ATTACHMENT_H_
#define ZARVO_PLATFORM_CONVERTER_MAPI_OLE_ATTACHMENT_H_

#include <string>

#include "host/mapi_api.h"

namespace converter {

struct OleFile {
  std::string fileName;  // UTF-8
  std::string mimeType;  // "" to go by the file name
  std::string data;
};

// The file packaged in the content of an "\x01Ole10Native" stream: a 4-byte size of what
// follows, then the OLE1 Package header (2 bytes, the NUL-terminated label, the
// NUL-terminated source path, 4 bytes, a 4-byte length and the temporary path), the 4-byte
// size of the file and the file. Its name is the last component of the source path, else of
// the temporary path, else the label, each in code page `codePage`. False, with `out`
// unchanged, when the package is cut short anywhere: a size or a string that runs past its
// end or the stream's.
bool UnpackOle10Native(const std::string& stream, UINT codePage, OleFile* out);

// The file the OLE object of `attach` stands for: the packaged file, or else the object's
// storage as a compound file named `name` (or "OLE object") with ".bin" added, of type
// application/octet-stream. S_FALSE, `out` unchanged, when the attachment has no object
// storage; the failure when the storage or its package cannot be read.
HRESULT ReadOleObject(IAttach* attach, const std::string& name, UINT codePage, OleFile* out);

// The file the OLE object storage `compoundFile` (the bytes of a compound file, as a TNEF
// stream carries an object) stands for, as ReadOleObject gives it: the packaged file, or
// else those bytes unchanged, named as ReadOleObject names a storage. Bytes that do not read
// as a compound file, or whose package is cut short, are kept the same way.
void OleObjectFile(const std::string& compoundFile, const std::string& name, UINT codePage,
                   OleFile* out);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MAPI_OLE_ATTACHMENT_H_
