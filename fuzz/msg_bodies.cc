// The message-file bodies of the fuzz targets: the importer's path from a compound file to a
// MAPI message, read whole, to MIME; and the exporter's path from MIME into a saved message
// file. The platform opens compound files by name only, so each input goes through a
// temporary file of this process.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_bodies.h"
#include "host/com_api.h"
#include "host/mapi_api.h"
#include "platform/common/utf.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi.h"
#include "platform/kernel32/paths.h"
#include "platform/mapi32/tags.h"

namespace fuzzing {
namespace {

// Attached messages are followed this deep; the reader itself refuses deeper nesting.
constexpr int MaxDepth = 40;
constexpr ULONG RowChunk = 64;

// The parts and recipients a MIME input may make, at most. The converter takes time and memory
// in proportion to them (client/crafted_input_test.cc shows 100,000 parts and 30,000
// recipients), some KB for each; at the largest inputs (1 MB, a few bytes a part or an
// address) the sanitizers' own cost would run past the fuzzer's limits of time and memory
// without showing more than a smaller input shows.
constexpr size_t MaxParts = 10000;
constexpr size_t MaxAddresses = 10000;

// Whether `mime` makes few enough parts and recipients for one run: lines that may be
// delimiters, and '@' and ',' anywhere, counted.
bool SmallEnoughForOneRun(const std::string& mime) {
  size_t delimiters = 0, addresses = 0;
  for (size_t i = 0; i < mime.size(); ++i) {
    char c = mime[i];
    if (c == '-' && i + 1 < mime.size() && mime[i + 1] == '-' && (i == 0 || mime[i - 1] == '\n'))
      ++delimiters;
    addresses += c == '@' || c == ',';
  }
  return delimiters <= MaxParts && addresses <= MaxAddresses;
}

// Releases a COM object on the way out.
template <typename T>
struct Held {
  T* object = nullptr;
  ~Held() {
    if (object != nullptr)
      object->Release();
  }
  T** Receive() { return &object; }
  T* operator->() const { return object; }
};

// A file of this process under the temporary folder, removed at exit.
struct ScratchFile {
  std::string path;
  explicit ScratchFile(const char* suffix) {
    const char* folder = std::getenv("TMPDIR");
    path = std::string(folder != nullptr && *folder ? folder : "/tmp") + "/zarvo-fuzz-" +
           std::to_string(getpid()) + suffix;
  }
  ~ScratchFile() { std::remove(path.c_str()); }
  std::u16string Dos() const { return utf::Utf8ToUtf16(kernel32::DosPath(path)); }
};

bool WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

// Every byte of a property opened as a stream.
void DrainStream(IMAPIProp* object, ULONG tag) {
  Held<IStream> stream;
  if (object->OpenProperty(tag, &IID_IStream, 0, 0,
                           reinterpret_cast<IUnknown**>(stream.Receive())) != S_OK ||
      stream.object == nullptr) {
    return;
  }
  char buffer[4096];
  ULONG read = 0;
  while (stream->Read(buffer, sizeof(buffer), &read) == S_OK && read > 0) {
  }
}

// Every property of `object`: all values at once, then each string and binary as a stream.
void ReadProperties(IMAPIProp* object) {
  ULONG count = 0;
  SPropValue* values = nullptr;
  if (object->GetProps(nullptr, MAPI_UNICODE, &count, &values) == S_OK || values != nullptr)
    MAPIFreeBuffer(values);
  SPropTagArray* tags = nullptr;
  if (object->GetPropList(MAPI_UNICODE, &tags) != S_OK || tags == nullptr)
    return;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    ULONG type = PROP_TYPE(tags->aulPropTag[i]);
    if (type == PT_BINARY || type == PT_UNICODE || type == PT_STRING8)
      DrainStream(object, tags->aulPropTag[i]);
  }
  MAPIFreeBuffer(tags);
}

// The rows of a table; the attachment numbers among them go to *numbers.
void ReadRows(IMAPITable* table, std::vector<ULONG>* numbers) {
  while (true) {
    SRowSet* set = nullptr;
    if (table->QueryRows(RowChunk, 0, &set) != S_OK || set == nullptr)
      return;
    ULONG rows = set->cRows;
    for (ULONG r = 0; r < rows; ++r) {
      const SRow& row = set->aRow[r];
      for (ULONG v = 0; v < row.cValues; ++v) {
        if (numbers != nullptr && row.lpProps[v].ulPropTag == mapi32::PR_ATTACH_NUM)
          numbers->push_back(static_cast<ULONG>(row.lpProps[v].Value.l));
      }
      MAPIFreeBuffer(row.lpProps);
    }
    MAPIFreeBuffer(set);
    if (rows == 0)
      return;
  }
}

void ReadMessage(IMessage* message, int depth) {
  ReadProperties(message);
  Held<IMAPITable> recipients;
  if (message->GetRecipientTable(MAPI_UNICODE, recipients.Receive()) == S_OK &&
      recipients.object != nullptr) {
    ReadRows(recipients.object, nullptr);
  }
  std::vector<ULONG> numbers;
  Held<IMAPITable> attachments;
  if (message->GetAttachmentTable(MAPI_UNICODE, attachments.Receive()) == S_OK &&
      attachments.object != nullptr) {
    ReadRows(attachments.object, &numbers);
  }
  for (ULONG number : numbers) {
    Held<IAttach> attach;
    if (message->OpenAttach(number, nullptr, 0, attach.Receive()) != S_OK ||
        attach.object == nullptr) {
      continue;
    }
    ReadProperties(attach.object);
    Held<IMessage> inner;
    if (depth < MaxDepth &&
        attach->OpenProperty(mapi32::PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                             reinterpret_cast<IUnknown**>(inner.Receive())) == S_OK &&
        inner.object != nullptr) {
      ReadMessage(inner.object, depth + 1);
    }
  }
}

// Opens the file at `dos` as the importer does and hands the message to `use`.
template <typename Use>
void WithMessageFile(const std::u16string& dos, Use use) {
  Held<IStorage> storage;
  if (StgOpenStorage(dos.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Receive()) !=
          S_OK ||
      storage.object == nullptr) {
    return;
  }
  Held<IMessage> message;
  if (OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage.object, nullptr, 0, 0,
                     message.Receive()) != S_OK ||
      message.object == nullptr) {
    return;
  }
  use(message.object);
}

}  // namespace

int ReadMessageFile(const uint8_t* data, size_t size) {
  static ScratchFile file(".msg");
  if (!WriteWhole(file.path, data, size))
    return 0;
  WithMessageFile(file.Dos(), [](IMessage* message) { ReadMessage(message, 0); });
  return 0;
}

int MessageFileToMime(const uint8_t* data, size_t size) {
  static ScratchFile file(".msg");
  if (!WriteWhole(file.path, data, size))
    return 0;
  WithMessageFile(file.Dos(), [](IMessage* message) {
    ReadMessage(message, 0);
    std::string mime;
    converter::MapiToMime(message, 0, converter::MimeWriteSettings(), &mime);
  });
  return 0;
}

int MimeToMessageFile(const uint8_t* data, size_t size) {
  static ScratchFile file("-out.msg");
  std::u16string dos = file.Dos();
  bool saved = false;
  {
    Held<IStorage> storage;
    if (StgCreateDocfile(dos.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0,
                         storage.Receive()) != S_OK ||
        storage.object == nullptr) {
      return 0;
    }
    Held<IMessage> message;
    if (OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                       MAPIGetDefaultMalloc(), nullptr, storage.object, nullptr, 0, MAPI_UNICODE,
                       message.Receive()) != S_OK ||
        message.object == nullptr) {
      return 0;
    }
    std::string mime(reinterpret_cast<const char*>(data), size);
    if (!SmallEnoughForOneRun(mime) ||
        converter::MimeToMapi(mime, message.object, CCSF_SMTP | CCSF_INCLUDE_BCC) != S_OK)
      return 0;
    saved = message->SaveChanges(0) == S_OK && storage->Commit(STGC_DEFAULT) == S_OK;
  }
  if (!saved)
    return 0;
  bool opened = false;
  WithMessageFile(dos, [&opened](IMessage* message) {
    opened = true;
    ReadMessage(message, 0);
    std::string back;  // and imported again, as a file this converter wrote may be
    converter::MapiToMime(message, 0, converter::MimeWriteSettings(), &back);
  });
  if (!opened) {
    std::fprintf(stderr, "a message file saved from MIME does not open again\n");
    std::abort();
  }
  return 0;
}

int ReadTnef(const uint8_t* data, size_t size) {
  gchar* encoded = g_base64_encode(data, size);
  std::string mime =
      "From: a@example.org\r\nSubject: tnef\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
      "--b\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      std::string(encoded) + "\r\n--b--\r\n";
  g_free(encoded);
  return MimeToMessageFile(reinterpret_cast<const uint8_t*>(mime.data()), mime.size());
}

int ReadCalendar(const uint8_t* data, size_t size) {
  std::string mime =
      "From: organizer@example.org\r\nTo: a@example.org\r\nSubject: meeting\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
      "--b\r\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\n" +
      std::string(reinterpret_cast<const char*>(data), size) + "\r\n--b--\r\n";
  return MimeToMessageFile(reinterpret_cast<const uint8_t*>(mime.data()), mime.size());
}

}  // namespace fuzzing
