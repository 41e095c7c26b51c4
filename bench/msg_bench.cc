// How fast message files are written and read: one message with a 10 MB attachment written and
// read back, and messages of about 20 KB written per second.
//   msg_bench [COUNT]     default: 1000 messages
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.h"
#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/mapi32/tags.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace mapi32;

// The value points into text's buffer rather than holding a copy, so text must outlive the
// SetProps call that reads it.
SPropValue Text(ULONG tag, const std::u16string& text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = const_cast<WCHAR*>(text.c_str());
  return v;
}

// The size and pointer refer to bytes itself, which must outlive the SetProps call.
SPropValue Binary(ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(bytes.size());
  v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return v;
}

// Writes one message with a body and, when `attachment` is not empty, one attachment.
bool WriteMessage(const std::string& path, const std::u16string& body,
                  const std::string& attachment) {
  // The storage functions take the DOS form of the path as UTF-16.
  std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(path));
  com::ComPtr<IStorage> storage;
  // The storage is transacted, replaces any existing file and is opened read-write; nothing
  // reaches the file until Commit.
  if (StgCreateDocfile(dos.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0,
                       storage.put()) != S_OK) {
    return false;
  }
  com::ComPtr<IMessage> message;
  if (OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, MAPI_UNICODE,
                     message.put()) != S_OK) {
    return false;
  }
  // cls and subject are named variables so that the pointers Text stores stay valid through
  // SetProps.
  std::u16string cls = u"IPM.Note", subject = u"Benchmark message";
  SPropValue props[] = {Text(PR_MESSAGE_CLASS, cls), Text(PR_SUBJECT, subject),
                        Text(PR_BODY, body)};
  message->SetProps(3, props, nullptr);
  // An empty attachment string writes no attachment; the 20 KB messages are written this way.
  if (!attachment.empty()) {
    com::ComPtr<IAttach> attach;
    ULONG number = 0;
    message->CreateAttach(nullptr, 0, &number, attach.put());
    std::u16string name = u"data.bin";
    SPropValue attachProps[] = {Text(PR_ATTACH_LONG_FILENAME, name),
                                Binary(PR_ATTACH_DATA_BIN, attachment)};
    attach->SetProps(2, attachProps, nullptr);
  }
  // SaveChanges writes the message into the storage, and only then does Commit carry the
  // transaction to the file.
  return message->SaveChanges(FORCE_SAVE) == S_OK && storage->Commit(STGC_OVERWRITE) == S_OK;
}

// Returns true even when the file has no attachment, leaving attachmentBytes unchanged; the
// caller's size comparison catches that case.
bool ReadMessage(const std::string& path, size_t* attachmentBytes) {
  std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(path));
  com::ComPtr<IStorage> storage;
  if (StgOpenStorage(dos.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.put()) !=
      S_OK) {
    return false;
  }
  com::ComPtr<IMessage> message;
  if (OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0,
                     message.put()) != S_OK) {
    return false;
  }
  com::ComPtr<IAttach> attach;
  // Opens attachment number 0 and asks for one property, its binary data, whose cb is the byte
  // count.
  if (message->OpenAttach(0, nullptr, 0, attach.put()) == S_OK) {
    SPropTagArray wanted{1, {PR_ATTACH_DATA_BIN}};
    ULONG count = 0;
    SPropValue* values = nullptr;
    if (attach->GetProps(&wanted, 0, &count, &values) == S_OK) {
      *attachmentBytes = values[0].Value.bin.cb;
    }
    MAPIFreeBuffer(values);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  testhost::TempDir dir;

  // The 10 MiB of attachment bytes are not all zeros; they come from the same formula as
  // floor.cc's Content.
  std::string big(10 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>((i * 2654435761u) >> 13);
  // Writing and reading are timed separately. The read also checks that the attachment came back
  // at full size, or the run exits with 1.
  bench::Stopwatch writeBig;
  if (!WriteMessage(dir.File("big.msg"), u"See attachment.", big))
    return 1;
  double writeSeconds = writeBig.Seconds();
  bench::Stopwatch readBig;
  size_t bytes = 0;
  if (!ReadMessage(dir.File("big.msg"), &bytes) || bytes != big.size())
    return 1;
  double readSeconds = readBig.Seconds();
  // This peak covers the big message's write and read, and is printed with their times.
  double bigMemory = bench::PeakMemoryMiB();

  // Each sentence is 45 characters, so the loop stops after 223 of them at 10035 UTF-16 units,
  // about 20 KB of body.
  std::u16string body;
  while (body.size() < 10000)
    body += u"The quick brown fox jumps over the lazy dog. ";
  bench::Stopwatch many;
  // Each message goes to its own file, m0.msg, m1.msg and so on; the first failure ends the run
  // with 1.
  for (int n = 0; n < count; ++n) {
    if (!WriteMessage(dir.File("m" + std::to_string(n) + ".msg"), body, ""))
      return 1;
  }
  double manySeconds = many.Seconds();

  std::printf("message files\n");
  std::printf("  10 MB attachment: written in %.3f s, read back in %.3f s (peak %.0f MiB)\n",
              writeSeconds, readSeconds, bigMemory);
  // The rate is count / manySeconds; for example, 1000 messages in 0.5 s prints 2000 messages/s.
  std::printf("  %d messages of 20 KB: %.0f messages/s written (%.2f s)\n", count,
              count / manySeconds, manySeconds);
  return 0;
}
