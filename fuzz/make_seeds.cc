// fuzz_seeds OUT MESSAGE...: seed inputs for the fuzz targets from real mail. Each .eml
// given becomes a message file in OUT/msg (written by the converter as the exporter writes
// it); each message file given (.msg), and each one written, gives its compressed RTF body,
// when it has one, to OUT/rtf. OUT/tnef and OUT/ical get TNEF streams and calendars made here.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host/com_api.h"
#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi.h"
#include "platform/converter/tnef/tnef_test_writer.h"
#include "platform/kernel32/paths.h"
#include "platform/mapi32/tags.h"

namespace {

std::u16string Dos(const std::string& path) {
  return utf::Utf8ToUtf16(kernel32::DosPath(path));
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteMessageFile(const std::string& mime, const std::string& path) {
  com::ComPtr<IStorage> storage;
  if (StgCreateDocfile(Dos(path).c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0,
                       storage.put()) != S_OK) {
    return false;
  }
  com::ComPtr<IMessage> message;
  return OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                        MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, MAPI_UNICODE,
                        message.put()) == S_OK &&
         converter::MimeToMapi(mime, message.get(), CCSF_SMTP) == S_OK &&
         message->SaveChanges(0) == S_OK && storage->Commit(STGC_DEFAULT) == S_OK;
}

void WriteRtf(const std::string& msgPath, const std::string& out) {
  com::ComPtr<IStorage> storage;
  if (StgOpenStorage(Dos(msgPath).c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0,
                     storage.put()) != S_OK) {
    return;
  }
  com::ComPtr<IMessage> message;
  com::ComPtr<IStream> stream;
  if (OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0,
                     message.put()) == S_OK &&
      message->OpenProperty(mapi32::PR_RTF_COMPRESSED, &IID_IStream, 0, 0,
                            reinterpret_cast<IUnknown**>(stream.put())) == S_OK) {
    std::string rtf;
    char buffer[4096];
    ULONG read = 0;
    while (stream->Read(buffer, sizeof(buffer), &read) == S_OK && read > 0)
      rtf.append(buffer, read);
    std::ofstream(out, std::ios::binary) << rtf;
  }
}

// Three winmail.dat streams: a message with its properties, an RTF body and two attachments;
// one with an attached message's worth of attributes only; and an OLE object packaging a file,
// followed by the CRLF a mail transport adds.
void WriteTnefSeeds(const std::string& out) {
  using namespace tneftest;
  const std::string rtf = "{\\rtf1\\ansi\\fromtext \\pard Hello.\\par}";
  const std::string compressed =
      Le(rtf.size() + 12, 4) + Le(rtf.size(), 4) + "MELA" + Le(0, 4) + rtf;
  std::ofstream(out + "/tnef/message.dat", std::ios::binary)
      << TnefWriter()
             .Message(AttVersion, Le(0x00010000, 4))
             .Message(AttMessageClass, std::string("IPM.Microsoft Mail.Note\0", 24))
             .Message(AttSubject, std::string("subject\0", 8))
             .Message(AttPriority, Le(2, 2))
             .Message(AttMapiProps, PropWriter()
                                        .Unicode(0x0037, "A subject")
                                        .Long(0x0017, 2)
                                        .Binary(0x1009, compressed)
                                        .Keywords({"Red", "Blue"})
                                        .NamedLong(0x8580, 7)
                                        .Done())
             .Attachment("REPORT.PDF", "%PDF-1.4 data",
                         PropWriter()
                             .Long(0x3705, 1)
                             .Unicode(0x3707, "Report.pdf")
                             .Unicode(0x370E, "application/pdf"))
             .Attachment("image.png", "\x89PNG",
                         PropWriter().Long(0x3705, 1).Unicode(0x3712, "i@x"))
             .Done();
  std::ofstream(out + "/tnef/attachment.dat", std::ios::binary)
      << TnefWriter()
             .Message(AttVersion, Le(0x00010000, 4))
             .Attachment("a.txt", "text", PropWriter().Long(0x3705, 1))
             .Done();
  const std::string storage =
      ObjectStorage({{u"\u0001Ole10Native", OlePackage("a.txt", "C:\\a.txt", "text")}});
  std::ofstream(out + "/tnef/object.dat", std::ios::binary)
      << TnefWriter()
             .OleObject(
                 "Package", storage,
                 PropWriter().Long(0x3705, 6).Binary(0x3701, IidStorage() + storage, PT_OBJECT))
             .Done()
      << "\r\n";
}

// Invitations: one event with attendees and a rule, a cancellation, a reply with time zones.
void WriteCalendarSeeds(const std::string& out) {
  const char* request =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//zarvo//seed//EN\r\nMETHOD:REQUEST\r\n"
      "BEGIN:VEVENT\r\nUID:seed-1@example.org\r\nDTSTAMP:20260101T090000Z\r\n"
      "DTSTART:20260105T100000Z\r\nDTEND:20260105T110000Z\r\nSUMMARY:Planning\r\n"
      "LOCATION:Room 1\r\nSEQUENCE:2\r\nRRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO\r\n"
      "ORGANIZER;CN=Org:mailto:organizer@example.org\r\n"
      "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;CN=A:mailto:a@example.org\r\n"
      "ATTENDEE;ROLE=OPT-PARTICIPANT:mailto:b@example.org\r\n"
      "ATTENDEE;CUTYPE=ROOM:mailto:room@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const char* cancel =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:CANCEL\r\nBEGIN:VEVENT\r\n"
      "UID:040000008200E00074C5B7101A82E00800000000D0B1F8A1C2A3D401000000000000000010000000\r\n"
      "DTSTART;VALUE=DATE:20260105\r\nDTEND;VALUE=DATE:20260106\r\nSTATUS:CANCELLED\r\n"
      "RECURRENCE-ID:20260112T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const char* reply =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REPLY\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
      "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
      "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:seed-1@example.org\r\n"
      "DTSTART;TZID=Europe/Berlin:20260105T110000\r\nDTEND;TZID=Europe/Berlin:20260105T120000\r\n"
      "ATTENDEE;PARTSTAT=ACCEPTED:mailto:a@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  std::ofstream(out + "/ical/request.ics", std::ios::binary) << request;
  std::ofstream(out + "/ical/cancel.ics", std::ios::binary) << cancel;
  std::ofstream(out + "/ical/reply.ics", std::ios::binary) << reply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT MESSAGE...\n");
    return 2;
  }
  std::string out = argv[1];
  int written = 0;
  for (int i = 2; i < argc; ++i) {
    std::string path = argv[i], name = BaseName(path);
    std::string msgPath = path;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      msgPath = out + "/msg/" + name.substr(0, name.size() - 4) + ".msg";
      if (!WriteMessageFile(text.str(), msgPath)) {
        std::fprintf(stderr, "fuzz_seeds: %s: no message file written\n", path.c_str());
        continue;
      }
      ++written;
    }
    WriteRtf(msgPath, out + "/rtf/" + std::to_string(i) + "-" + name + ".rtf");
  }
  WriteTnefSeeds(out);
  WriteCalendarSeeds(out);
  std::printf("fuzz_seeds: %d message files written\n", written);
  return 0;
}
