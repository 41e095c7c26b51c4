// Property values gathered for one SetProps call, as every part of the converter that writes a
// message sets them: text given as UTF-8 and stored as UTF-16, numbers, flags, times and
// binaries, and texts too long for one value written through their property streams.
#ifndef ZARVO_PLATFORM_CONVERTER_MAPI_PROP_LIST_H_
#define ZARVO_PLATFORM_CONVERTER_MAPI_PROP_LIST_H_

#include <glib.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "host/mapi_api.h"

namespace converter {

// Property values gathered for one SetProps call. Strings are kept here (a NUL in one becomes
// U+FFFD: a MAPI string would end there); binary values given by pointer are not copied and
// must outlive Apply. A long text (a body of megabytes) is not made into one UTF-16 string
// that SetProps copies twice over: Apply writes it through the property's stream instead, a
// piece at a time, into the value's own buffer.
class PropList {
 public:
  void Text(ULONG tag, const std::string& utf8);
  void Text(ULONG tag, std::string&& utf8);
  void Text(ULONG tag, const char* utf8) { Text(tag, std::string(utf8)); }
  void Long(ULONG tag, LONG value);
  void Bool(ULONG tag, bool value);
  void Time(ULONG tag, GDateTime* time);
  void Binary(ULONG tag, const void* data, size_t size);
  void OwnedBinary(ULONG tag, std::string bytes);
  ULONG size() const { return static_cast<ULONG>(values_.size()); }
  SPropValue* data() { return values_.data(); }
  // SetProps with every value gathered, then the long texts; S_OK when there is none.
  HRESULT Apply(IMAPIProp* object);

 private:
  // Texts from this size on are written through a stream.
  static constexpr size_t StreamedTextSize = 1 << 20;
  struct LongText {
    ULONG tag;
    std::string utf8;
  };

  void ShortText(ULONG tag, const std::string& utf8);
  // Writes `text` as the UTF-16 value of `text.tag` through its property stream.
  static HRESULT WriteLongText(IMAPIProp* object, const LongText& text);

  std::deque<std::u16string> strings_;
  std::deque<std::string> bytes_;
  std::vector<SPropValue> values_;
  std::vector<LongText> longTexts_;
};

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MAPI_PROP_LIST_H_
