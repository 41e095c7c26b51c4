// Reads a winmail.dat with libytnef; see tnef_contents.h. libytnef prints what it finds wrong
// on standard output, where verify writes its report, so standard output is pointed at
// /dev/null while it reads. It refuses a whole stream for some property lists it cannot read
// (a Unicode string over 100 bytes, such as any body, say); such a stream is read again
// without the message's property list (for the attachments' names and data), then without
// any (for their titles and data and the plain body the attributes carry). An attribute
// without data it refuses too, though it is no damage: it is left out.
#include "client/tnef_contents.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/common/gobject_ptr.h"

extern "C" {
#include <ytnef.h>
}

namespace client {
namespace {

constexpr unsigned IdBody = 0x1000, IdRtf = 0x1009, IdHtml = 0x1013, IdSubject = 0x0037;
constexpr unsigned IdAttachData = 0x3701, IdLongFileName = 0x3707, IdFileName = 0x3704;
constexpr unsigned IdDisplayName = 0x3001, IdAttachMethod = 0x3705;
constexpr unsigned IdMessageCodePage = 0x3FFD, IdInternetCpid = 0x3FDE;
constexpr unsigned TypeLong = 0x0003, TypeString8 = 0x001E, TypeUnicode = 0x001F;
constexpr unsigned TypeBinary = 0x0102, TypeObject = 0x000D;
constexpr unsigned MethodEmbedded = 5, MethodOle = 6;
constexpr unsigned AttrMapiProps = 0x00069003, AttrAttachment = 0x00069005;
constexpr WORD RenderedAsOle = 2;

// A parsed stream, freed with the library's own functions (TNEFFree leaves the record of
// attachment attributes met before any attachment began).
struct Parsed {
  TNEFStruct tnef;
  Parsed() {
    std::memset(&tnef, 0, sizeof(tnef));
    TNEFInitialize(&tnef);
    tnef.Debug = 0;
  }
  ~Parsed() {
    TNEFFree(&tnef);
    TNEFFreeAttachment(&tnef.starting_attach);
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
};

// Standard output pointed at /dev/null for as long as it lives.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0)
      dup2(null, STDOUT_FILENO);
    if (null >= 0)
      close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

uint32_t Le32(const BYTE* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string Bytes(const variableLength& value) {
  if (value.data == nullptr || value.size <= 0)
    return std::string();
  return std::string(reinterpret_cast<const char*>(value.data), static_cast<size_t>(value.size));
}

// 8-bit text in Windows code page `codePage` as UTF-8, without the NULs that end it.
std::string CodePageText(std::string bytes, unsigned codePage) {
  while (!bytes.empty() && bytes.back() == '\0')
    bytes.pop_back();
  std::string charset = codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage);
  gsize written = 0;
  gchar* utf8 = g_convert_with_fallback(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                        charset.c_str(), "?", nullptr, &written, nullptr);
  if (utf8 == nullptr)
    utf8 = g_convert_with_fallback(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                   "CP1252", "?", nullptr, &written, nullptr);
  std::string out = utf8 != nullptr ? std::string(utf8, written) : std::string();
  g_free(utf8);
  return out;
}

// A Unicode string property as libytnef gives it: made UTF-8 already, up to its NUL.
std::string UnicodeText(std::string bytes) {
  size_t end = bytes.find('\0');
  if (end != std::string::npos)
    bytes.resize(end);
  glib::GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid.get();
}

const variableLength* Find(MAPIProps* props, unsigned type, unsigned id) {
  variableLength* value = MAPIFindProperty(props, PROP_TAG(type, id));
  return value != MAPI_UNDEFINED && value != nullptr && value->data != nullptr ? value : nullptr;
}

// A string property as UTF-8, either width; "" when absent.
std::string FindText(MAPIProps* props, unsigned id, unsigned codePage) {
  if (const variableLength* wide = Find(props, TypeUnicode, id))
    return UnicodeText(Bytes(*wide));
  if (const variableLength* narrow = Find(props, TypeString8, id))
    return CodePageText(Bytes(*narrow), codePage);
  return std::string();
}

long FindLong(MAPIProps* props, unsigned id, long otherwise) {
  const variableLength* value = Find(props, TypeLong, id);
  return value != nullptr && value->size >= 4 ? static_cast<long>(Le32(value->data)) : otherwise;
}

// How much of a stream libytnef is given.
enum class Lists { All, AttachmentsOnly, None };

// The stream without the attributes that hold no data (libytnef refuses the whole stream for
// one) and without the property lists `lists` leaves out.
std::string Cleaned(const std::string& bytes, Lists lists) {
  std::string out = bytes.substr(0, 6);
  for (size_t at = 6; at + 9 <= bytes.size();) {
    const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data()) + at;
    uint32_t id = Le32(p + 1), size = Le32(p + 5);
    if (size > bytes.size() - at - 9 || bytes.size() - at - 9 - size < 2)
      break;
    bool left = (id == AttrMapiProps && lists != Lists::All) ||
                (id == AttrAttachment && lists == Lists::None);
    if (size != 0 && !left)
      out.append(bytes, at, 9 + size + 2);
    at += 9 + size + 2;
  }
  return out;
}

bool Read(const std::string& bytes, int depth, TnefContents* contents);

void ReadAttachment(Attachment* a, unsigned codePage, int depth, TnefAttachment* out) {
  MAPIProps* props = &a->MAPI;
  std::string title = CodePageText(Bytes(a->Title), codePage);
  std::string longName = FindText(props, IdLongFileName, codePage);
  std::string display = FindText(props, IdDisplayName, codePage);
  std::string shortName = FindText(props, IdFileName, codePage);
  out->name = !longName.empty()  ? longName
              : !title.empty()   ? title
              : !display.empty() ? display
                                 : shortName;
  long method = FindLong(props, IdAttachMethod, 1);
  out->object = a->RenderData.atyp == RenderedAsOle || method == MethodOle;
  const variableLength* object = Find(props, TypeObject, IdAttachData);
  if (method == MethodEmbedded && object != nullptr && object->size > 16) {
    // The attached message's own TNEF stream, after the IID of IMessage.
    auto message = std::make_unique<TnefContents>();
    if (depth > 0 && Read(Bytes(*object).substr(16), depth - 1, message.get())) {
      out->message = std::move(message);
      return;
    }
  }
  const variableLength* data = Find(props, TypeBinary, IdAttachData);
  out->data = data != nullptr ? Bytes(*data) : Bytes(a->FileData);
}

bool ReadParsed(TNEFStruct* t, int depth, TnefContents* contents) {
  MAPIProps* props = &t->MapiProperties;
  unsigned codePage = 1252;
  if (t->CodePage.data != nullptr && t->CodePage.size >= 4)
    codePage = Le32(t->CodePage.data);
  long declared = FindLong(props, IdMessageCodePage, 0);
  if (declared > 0 && declared < 65536)
    codePage = static_cast<unsigned>(declared);
  contents->subject = FindText(props, IdSubject, codePage);
  if (contents->subject.empty())
    contents->subject = CodePageText(Bytes(t->subject), codePage);
  contents->plain = FindText(props, IdBody, codePage);
  if (contents->plain.empty())
    contents->plain = CodePageText(Bytes(t->body), codePage);
  if (const variableLength* html = Find(props, TypeBinary, IdHtml)) {
    long cpid = FindLong(props, IdInternetCpid, 65001);
    contents->html = CodePageText(Bytes(*html), static_cast<unsigned>(cpid));
  } else {
    contents->html = FindText(props, IdHtml, codePage);
  }
  if (variableLength* rtf = MAPIFindProperty(props, PROP_TAG(TypeBinary, IdRtf));
      rtf != MAPI_UNDEFINED && rtf != nullptr && rtf->data != nullptr) {
    int size = 0;
    BYTE* unpacked = DecompressRTF(rtf, &size);
    if (unpacked != nullptr && size > 0)
      contents->rtf.assign(reinterpret_cast<const char*>(unpacked), static_cast<size_t>(size));
    free(unpacked);
  }
  for (Attachment* a = t->starting_attach.next; a != nullptr; a = a->next) {
    contents->attachments.emplace_back();
    ReadAttachment(a, codePage, depth, &contents->attachments.back());
  }
  return true;
}

bool Read(const std::string& bytes, int depth, TnefContents* contents) {
  if (!HasTnefSignature(bytes))
    return false;
  for (Lists lists : {Lists::All, Lists::AttachmentsOnly, Lists::None}) {
    std::string copy = Cleaned(bytes, lists);
    Parsed parsed;
    int failed = 0;
    {
      QuietStdout quiet;
      failed = TNEFParseMemory(reinterpret_cast<BYTE*>(&copy[0]), static_cast<long>(copy.size()),
                               &parsed.tnef);
    }
    if (failed == 0) {
      *contents = TnefContents();
      return ReadParsed(&parsed.tnef, depth, contents);
    }
  }
  return false;
}

}  // namespace

bool HasTnefSignature(const std::string& bytes) {
  return bytes.size() >= 6 && Le32(reinterpret_cast<const BYTE*>(bytes.data())) == 0x223E9F78;
}

bool ReadTnefContents(const std::string& bytes, int depth, TnefContents* contents) {
  return Read(bytes, depth, contents);
}

}  // namespace client
