// How fast the converter turns MIME into a message file and a message file back into MIME:
// conversions per second for messages of about 20 KB, and one message with a 10 MB attachment
// with the memory it takes.
//   converter_bench [COUNT]     default: 1000 conversions each way
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.h"
#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/testing/temp_dir.h"

namespace {

// The message on the compound file at `path`, created afresh or opened; *storage holds the file.
// Null when either does not open.
com::ComPtr<IMessage> OpenMessage(const std::string& path, bool create,
                                  com::ComPtr<IStorage>* storage) {
  // The path is turned into its DOS form in UTF-16 because the storage calls take a wide path. The
  // storage is handed back through *storage so that the caller keeps the file open for as long as
  // it uses the message.
  std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(path));
  // Creating makes a new compound file at the path; opening asks for exclusive sharing, so a file
  // another handle still holds does not open and the result is null.
  HRESULT hr = create ? StgCreateDocfile(dos.c_str(), 0x11002, 0, storage->put())
                      : StgOpenStorage(dos.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                       storage->put());
  // An empty pointer is the failure result: both callers test it before they use the message.
  com::ComPtr<IMessage> message;
  if (hr != S_OK)
    return message;
  OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                 MAPIGetDefaultMalloc(), nullptr, storage->get(), nullptr, 0,
                 create ? MAPI_UNICODE : 0, message.put());
  return message;
}

// Copies the MIME text into a memory stream, creates a fresh message file at `path`, converts the
// text into it with the SMTP and Bcc flags, and saves. False when the file does not open, the
// conversion fails or the save fails.
bool ToMessageFile(IConverterSession* converter, const std::string& mime, const std::string& path) {
  com::ComPtr<IStream> in;
  // TRUE makes the stream free its memory when the last reference goes, at the end of this call.
  CreateStreamOnHGlobal(nullptr, TRUE, in.put());
  ULONG written = 0;
  in->Write(mime.data(), static_cast<ULONG>(mime.size()), &written);
  com::ComPtr<IStorage> storage;
  com::ComPtr<IMessage> message = OpenMessage(path, true, &storage);
  // The conversion runs only on a message that opened. SaveChanges is what commits the converted
  // properties to the storage; without it the file would not hold them.
  return message &&
         converter->MIMEToMAPI(in.get(), message.get(), nullptr, CCSF_SMTP | CCSF_INCLUDE_BCC) ==
             S_OK &&
         message->SaveChanges(FORCE_SAVE) == S_OK;
}

// The size in bytes of the MIME produced from the message file at `path`. It is 0 on any failure,
// and main treats 0 as a failed conversion.
size_t FromMessageFile(IConverterSession* converter, const std::string& path) {
  com::ComPtr<IStorage> storage;
  com::ComPtr<IMessage> message = OpenMessage(path, false, &storage);
  com::ComPtr<IStream> out;
  CreateStreamOnHGlobal(nullptr, TRUE, out.put());
  size_t size = 0;
  if (message && converter->MAPIToMIMEStm(message.get(), out.get(), CCSF_SMTP) == S_OK) {
    STATSTG stat{};
    // The stream's size is its length once the conversion has written it; STATFLAG_NONAME leaves
    // the name out, so nothing has to be freed.
    out->Stat(&stat, STATFLAG_NONAME);
    size = static_cast<size_t>(stat.cbSize.QuadPart);
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  CoInitialize(nullptr);
  com::ComPtr<IConverterSession> converter;
  if (CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IConverterSession, reinterpret_cast<void**>(converter.put())) != S_OK) {
    std::fprintf(stderr, "converter_bench: the converter class is not available\n");
    return 1;
  }
  // The MIME written back uses quoted-printable encoding.
  converter->SetEncoding(IET_QP);
  testhost::TempDir dir;
  // One message of about 20,000 bytes is made once and reused, so the timed loops measure only the
  // conversions.
  std::string mime = bench::MessageOfSize(1, 20000);

  bench::Stopwatch toClock;
  for (int n = 0; n < count; ++n) {
    // n % 50 cycles over fifty names, m0.msg to m49.msg: with the default 1000 conversions each
    // file is written twenty times, and the folder never holds more than fifty files.
    if (!ToMessageFile(converter.get(), mime, dir.File("m" + std::to_string(n % 50) + ".msg")))
      return 1;
  }
  double toSeconds = toClock.Seconds();
  bench::Stopwatch fromClock;
  for (int n = 0; n < count; ++n) {
    // The same names are read back in the same order, so every file read was written by the loop
    // above, however small the count.
    if (FromMessageFile(converter.get(), dir.File("m" + std::to_string(n % 50) + ".msg")) == 0)
      return 1;
  }
  double fromSeconds = fromClock.Seconds();

  // A multipart message whose second part is a base64 attachment, grown below to the wanted size.
  std::string big =
      "From: a@example.org\r\nTo: b@example.org\r\nSubject: big\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nsee attachment\r\n--b\r\n"
      "Content-Type: application/octet-stream; name=\"big.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  std::string line(76, 'Q');
  // Each line is 76 characters plus CRLF, 78 bytes, and the loop stops at 14 MiB, 14,680,064
  // bytes. Every 76 base64 characters decode to 57 bytes, so the attachment is about 14,680,064 ×
  // 57 / 78 ≈ 10.7 MB, the 10 MB of the report.
  while (big.size() < 14 * 1024 * 1024)
    big += line + "\r\n";
  big += "--b--\r\n";
  // Peak memory only rises. This reading, taken after the small conversions, is printed beside the
  // final peak so that the growth the big message causes can be seen.
  double before = bench::PeakMemoryMiB();
  bench::Stopwatch bigClock;
  if (!ToMessageFile(converter.get(), big, dir.File("big.msg")))
    return 1;
  double bigTo = bigClock.Seconds();
  bench::Stopwatch bigBackClock;
  size_t bigBack = FromMessageFile(converter.get(), dir.File("big.msg"));
  double bigFrom = bigBackClock.Seconds();
  // The converter is released before COM is shut down.
  converter.reset();
  CoUninitialize();

  std::printf("converter: %d conversions of a 20 KB message each way\n", count);
  std::printf("  MIME to message file: %6.0f /s\n", count / toSeconds);
  std::printf("  message file to MIME: %6.0f /s\n", count / fromSeconds);
  std::printf(
      "  10 MB attachment (%.1f MB of MIME): to message file %.2f s, back %.2f s "
      "(%.1f MB); peak memory %.0f MiB (%.0f MiB before)\n",
      big.size() / 1e6, bigTo, bigFrom, bigBack / 1e6, bench::PeakMemoryMiB(), before);
  return 0;
}
