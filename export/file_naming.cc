// Message file naming: the folder of the export path, the note's subject cut to at most 240
// bytes on a character boundary and cleaned, kept off the device names, ".msg", and a number
// when the name is taken.
#include <algorithm>
#include <string>
#include <vector>

#include "export/exporter.h"
#include "host/file_streams.h"
#include "host/notes_api.h"

namespace {

constexpr size_t MaximumStemBytes = 240;
constexpr WORD SubjectLimit = 255;
constexpr int LastCounter = 9999;
constexpr char Extension[] = ".msg";
constexpr char UnsafeInShortStems[] = "<>:\"/\\|?*";
constexpr char UnsafeInLongStems[] = "/:\\*?<>|\".-";

// Native text in UTF-16, as long as it needs to be: every byte makes at most one unit.
std::u16string Widen(const std::string& native) {
  if (native.empty())
    return std::u16string();
  size_t units = native.size() + 1;
  WORD capacity = static_cast<WORD>(std::min<size_t>(units * sizeof(WCHAR), 0xFFFE));
  std::vector<WCHAR> wide(capacity / sizeof(WCHAR) + 1, 0);
  NotesTranslate(TRANSLATE_NATIVE_TO_UNICODE, native.data(),
                 static_cast<WORD>(std::min<size_t>(native.size(), 0xFFFE)),
                 reinterpret_cast<char*>(wide.data()), capacity);
  wide.back() = 0;
  return std::u16string(wide.data());
}

// Whether Windows refuses the byte in a file name whatever the stem's length: the control
// characters. A tab left by unfolding a long Subject header is common in real mail.
bool IsControl(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The longest start of `subject` of at most `limit` bytes that ends on a character boundary.
// Native text may use several bytes for one character, and only the Notes library knows its
// character set; a start that ends inside a character translates to something other than
// the start of the whole subject's translation, so the cut steps back until it does not. When
// no cut within a character's length does (text that is no valid native text), the bytes are
// cut at `limit`.
std::string CutAtCharacter(const std::string& subject, size_t limit) {
  if (subject.size() <= limit)
    return subject;
  constexpr size_t LongestCharacter = 4;
  std::u16string whole = Widen(subject);
  for (size_t cut = limit; cut > 0 && cut + LongestCharacter > limit; --cut) {
    std::u16string start = Widen(subject.substr(0, cut));
    if (whole.compare(0, start.size(), start) == 0)
      return subject.substr(0, cut);
  }
  return subject.substr(0, limit);
}

// A name is free when no stream can be opened on it for reading.
bool IsFree(const std::u16string& path) {
  FILE* stream = OpenFileStream(path.c_str(), "r");
  if (stream == nullptr)
    return true;
  CloseFileStream(stream);
  return false;
}

std::string SubjectOf(NOTEHANDLE note) {
  if (NotesItemPresent(note, "Subject", 7, nullptr, nullptr, nullptr, nullptr) == 0) {
    char subject[SubjectLimit + 1] = {0};
    if (NotesGetItemText(note, "Subject", subject, SubjectLimit) != 0)
      return subject;
  }
  return "No Subject";
}

char16_t LowerAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// How many units at the start of `stem` name a device, or 0. Windows takes a name for a
// device when its part before the first point, less trailing spaces, is one, in any case:
// "CON", "nul.txt", "COM1 .msg". COM and LPT count with any digit, 0 and the superscripts
// included: some releases reserve those too, and a stem that never names a file is a mail
// that can never be exported.
size_t DeviceNameLength(const std::u16string& stem) {
  size_t end = std::min(stem.find(u'.'), stem.size());
  while (end > 0 && stem[end - 1] == u' ')
    --end;
  std::u16string name;
  for (size_t i = 0; i < end; ++i)
    name.push_back(LowerAscii(stem[i]));
  for (const char16_t* device : {u"con", u"prn", u"aux", u"nul"}) {
    if (name == device)
      return end;
  }
  bool port =
      name.size() == 4 && (name.compare(0, 3, u"com") == 0 || name.compare(0, 3, u"lpt") == 0);
  char16_t digit = port ? name[3] : 0;
  bool numbered = (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
                  digit == u'\u00B3';
  return numbered ? end : 0;
}

}  // namespace

std::u16string OffDeviceNames(std::u16string stem) {
  size_t device = DeviceNameLength(stem);
  if (device > 0)
    stem.insert(device, 1, u'_');
  return stem;
}

std::string CleanFileName(std::string stem) {
  const std::string unsafe = stem.size() <= 3 ? UnsafeInShortStems : UnsafeInLongStems;
  std::string cleaned;
  cleaned.reserve(stem.size());
  for (char c : stem) {
    if (!IsControl(c) && unsafe.find(c) == std::string::npos)
      cleaned.push_back(c);
  }
  return cleaned;
}

bool BuildMessageFilePath(const char* exportPath, NOTEHANDLE note, std::u16string* path) {
  std::string exportText = exportPath != nullptr ? exportPath : "";
  size_t lastBackslash = exportText.rfind('\\');
  std::string folder = lastBackslash != std::string::npos && lastBackslash >= 2
                           ? exportText.substr(0, lastBackslash + 1)
                           : std::string();
  std::u16string stem =
      OffDeviceNames(Widen(CleanFileName(CutAtCharacter(SubjectOf(note), MaximumStemBytes))));
  std::u16string base = Widen(folder) + stem + Widen(Extension);
  if (IsFree(base)) {
    *path = base;
    CloseAllFileStreams();
    return true;
  }
  std::u16string numberedStem = base.substr(0, base.size() >= 4 ? base.size() - 4 : 0);
  for (int counter = 1; counter <= LastCounter; ++counter) {
    std::string digits = std::to_string(counter);
    *path = numberedStem + u"_" + std::u16string(digits.begin(), digits.end()) + u".msg";
    if (IsFree(*path)) {
      CloseAllFileStreams();
      return true;
    }
  }
  return false;
}
