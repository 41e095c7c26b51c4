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

// Native text in UTF-16, as long as it needs to be: every byte makes at most one unit. False
// when the library translated nothing of a text that is not empty.
bool Widen(const std::string& native, std::u16string* wideText) {
  wideText->clear();
  if (native.empty())
    return true;
  size_t units = native.size() + 1;
  WORD capacity = static_cast<WORD>(std::min<size_t>(units * sizeof(WCHAR), 0xFFFE));
  std::vector<WCHAR> wide(capacity / sizeof(WCHAR) + 1, 0);
  WORD length = NotesTranslate(TRANSLATE_NATIVE_TO_UNICODE, native.data(),
                               static_cast<WORD>(std::min<size_t>(native.size(), 0xFFFE)),
                               reinterpret_cast<char*>(wide.data()), capacity);
  wide.back() = 0;
  *wideText = std::u16string(wide.data());
  return length != 0;
}

std::u16string Widen(const std::string& native) {
  std::u16string wide;
  Widen(native, &wide);
  return wide;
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

// The note's subject, "No Subject" when it has none or an empty one. 0, or the status of a
// failed look for the item: a note named "No Subject" because its subject could not be read
// would be written again under its own name by a resumed export.
STATUS SubjectOf(NOTEHANDLE note, std::string* subject) {
  STATUS status = ReadTextItem(note, "Subject", SubjectLimit, subject);
  if (subject->empty())
    *subject = "No Subject";
  return status;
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

Naming BuildMessageFilePath(const char* exportPath, NOTEHANDLE note, std::u16string* path,
                            STATUS* status) {
  std::string exportText = exportPath != nullptr ? exportPath : "";
  size_t lastBackslash = exportText.rfind('\\');
  std::string folder = lastBackslash != std::string::npos && lastBackslash >= 2
                           ? exportText.substr(0, lastBackslash + 1)
                           : std::string();
  std::string subject;
  *status = SubjectOf(note, &subject);
  if (*status != 0)
    return Naming::SubjectNotRead;
  std::string stem = CleanFileName(CutAtCharacter(subject, MaximumStemBytes)) + Extension;

  // A folder or stem that did not translate would put the file elsewhere or under another
  // name, where neither the user nor a resumed export looks for it.
  std::u16string wideFolder, wideStem;
  if (!Widen(folder, &wideFolder) || !Widen(stem, &wideStem))
    return Naming::NotTranslated;
  std::u16string base = wideFolder + OffDeviceNames(wideStem);
  if (IsFree(base)) {
    *path = base;
    CloseAllFileStreams();
    return Naming::Named;
  }
  std::u16string numberedStem = base.substr(0, base.size() >= 4 ? base.size() - 4 : 0);
  for (int counter = 1; counter <= LastCounter; ++counter) {
    std::string digits = std::to_string(counter);
    *path = numberedStem + u"_" + std::u16string(digits.begin(), digits.end()) + u".msg";
    if (IsFree(*path)) {
      CloseAllFileStreams();
      return Naming::Named;
    }
  }
  return Naming::AllTaken;
}
