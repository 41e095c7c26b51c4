// The message-file bodies of the fuzz targets: the importer's path from a compound file to a
// MAPI message, read whole, to MIME; and the exporter's path from MIME into a saved message
// file. The platform opens compound files by name only, so each input goes through a
// temporary file of this process.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_bodies.h"
#include "host/com_api.h"
#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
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
  com::ComPtr<IStream> stream;
  if (object->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<IUnknown**>(stream.put())) !=
          S_OK ||
      !stream) {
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
  com::ComPtr<IMAPITable> recipients;
  if (message->GetRecipientTable(MAPI_UNICODE, recipients.put()) == S_OK && recipients) {
    ReadRows(recipients.get(), nullptr);
  }
  std::vector<ULONG> numbers;
  com::ComPtr<IMAPITable> attachments;
  if (message->GetAttachmentTable(MAPI_UNICODE, attachments.put()) == S_OK && attachments) {
    ReadRows(attachments.get(), &numbers);
  }
  for (ULONG number : numbers) {
    com::ComPtr<IAttach> attach;
    if (message->OpenAttach(number, nullptr, 0, attach.put()) != S_OK || !attach) {
      continue;
    }
    ReadProperties(attach.get());
    com::ComPtr<IMessage> inner;
    if (depth < MaxDepth &&
        attach->OpenProperty(mapi32::PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                             reinterpret_cast<IUnknown**>(inner.put())) == S_OK &&
        inner) {
      ReadMessage(inner.get(), depth + 1);
    }
  }
}

// Opens the file at `dos` as the importer does and hands the message to `use`. False when the
// file does not open as a compound file holding a message; *compound, when given, says
// whether it opened as a compound file at all.
template <typename Use>
bool WithMessageFile(const std::u16string& dos, Use use, bool* compound = nullptr) {
  com::ComPtr<IStorage> storage;
  if (StgOpenStorage(dos.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.put()) !=
          S_OK ||
      !storage) {
    return false;
  }
  if (compound != nullptr)
    *compound = true;
  com::ComPtr<IMessage> message;
  if (OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0,
                     message.put()) != S_OK ||
      !message) {
    return false;
  }
  use(message.get());
  return true;
}

// A string property of `object`, "" when it has none.
std::u16string TextProperty(IMAPIProp* object, ULONG tag) {
  SPropTagArray wanted{1, {tag}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  std::u16string text;
  if (object->GetProps(&wanted, MAPI_UNICODE, &count, &values) == S_OK && count == 1 &&
      values[0].ulPropTag == tag) {
    text = values[0].Value.lpszW;
  }
  MAPIFreeBuffer(values);
  return text;
}

// Whether one of the attachments of `message` has the long file name `name`.
bool HasAttachmentNamed(IMessage* message, const std::u16string& name) {
  com::ComPtr<IMAPITable> table;
  if (message->GetAttachmentTable(MAPI_UNICODE, table.put()) != S_OK || !table)
    return false;
  std::vector<ULONG> numbers;
  ReadRows(table.get(), &numbers);
  for (ULONG number : numbers) {
    com::ComPtr<IAttach> attach;
    if (message->OpenAttach(number, nullptr, 0, attach.put()) == S_OK && attach &&
        TextProperty(attach.get(), mapi32::PR_ATTACH_LONG_FILENAME) == name) {
      return true;
    }
  }
  return false;
}

// MIME text into a new message on a new compound file, saved and committed as the exporter
// saves it, then opened again, read whole and written back as MIME. Taken when the message was
// saved and `taken` (when given) says so of the message as the converter made it.
Reach MimeIntoMessageFile(const std::string& mime, bool (*taken)(IMessage* message)) {
  static ScratchFile file("-out.msg");
  std::u16string dos = file.Dos();
  bool past = false;
  {
    com::ComPtr<IStorage> storage;
    if (StgCreateDocfile(dos.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0,
                         storage.put()) != S_OK ||
        !storage) {
      return Reach::Refused;
    }
    com::ComPtr<IMessage> message;
    if (OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                       MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, MAPI_UNICODE,
                       message.put()) != S_OK ||
        !message) {
      return Reach::Refused;
    }
    if (!SmallEnoughForOneRun(mime) ||
        converter::MimeToMapi(mime, message.get(), CCSF_SMTP | CCSF_INCLUDE_BCC) != S_OK)
      return Reach::Refused;
    past = taken == nullptr || taken(message.get());
    if (message->SaveChanges(0) != S_OK || storage->Commit(STGC_DEFAULT) != S_OK)
      return Reach::Refused;
  }
  bool opened = WithMessageFile(dos, [](IMessage* message) {
    ReadMessage(message, 0);
    std::string back;  // and imported again, as a file this converter wrote may be
    converter::MapiToMime(message, 0, converter::MimeWriteSettings(), &back);
  });
  if (!opened) {
    std::fprintf(stderr, "a message file saved from MIME does not open again\n");
    std::abort();
  }
  return past ? Reach::Taken : Reach::Refused;
}

}  // namespace

Reach ReadMessageFile(const uint8_t* data, size_t size) {
  static ScratchFile file(".msg");
  if (!WriteWhole(file.path, data, size))
    return Reach::Refused;
  bool compound = false;
  WithMessageFile(
      file.Dos(), [](IMessage* message) { ReadMessage(message, 0); }, &compound);
  return compound ? Reach::Taken : Reach::Refused;
}

Reach MessageFileToMime(const uint8_t* data, size_t size) {
  static ScratchFile file(".msg");
  if (!WriteWhole(file.path, data, size))
    return Reach::Refused;
  bool written = false;
  WithMessageFile(file.Dos(), [&written](IMessage* message) {
    ReadMessage(message, 0);
    std::string mime;
    written = converter::MapiToMime(message, 0, converter::MimeWriteSettings(), &mime) == S_OK &&
              !mime.empty();
  });
  return written ? Reach::Taken : Reach::Refused;
}

Reach MimeToMessageFile(const uint8_t* data, size_t size) {
  return MimeIntoMessageFile(std::string(reinterpret_cast<const char*>(data), size), nullptr);
}

Reach ReadTnef(const uint8_t* data, size_t size) {
  gchar* encoded = g_base64_encode(data, size);
  std::string mime =
      "From: a@example.org\r\nSubject: tnef\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
      "--b\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      std::string(encoded) + "\r\n--b--\r\n";
  g_free(encoded);
  // Unpacked, the winmail.dat is gone from the message; kept as a file, the TNEF reader
  // refused it.
  return MimeIntoMessageFile(
      mime, [](IMessage* message) { return !HasAttachmentNamed(message, u"winmail.dat"); });
}

Reach ReadCalendar(const uint8_t* data, size_t size) {
  std::string mime =
      "From: organizer@example.org\r\nTo: a@example.org\r\nSubject: meeting\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
      "--b\r\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\n" +
      std::string(reinterpret_cast<const char*>(data), size) + "\r\n--b--\r\n";
  // A meeting message when the calendar reader took the text; mail with the calendar attached
  // when it refused it.
  return MimeIntoMessageFile(mime, [](IMessage* message) {
    return TextProperty(message, mapi32::PR_MESSAGE_CLASS).rfind(u"IPM.Schedule.Meeting.", 0) == 0;
  });
}

}  // namespace fuzzing
