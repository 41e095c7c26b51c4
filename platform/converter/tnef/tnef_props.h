// TNEF property values (tnef_read.h) as MAPI property values for one SetProps call: strings
// made Unicode, named properties given the object's IDs for their names, values of every
// type a message file stores, multi-valued ones included.
#ifndef ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_PROPS_H_
#define ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_PROPS_H_

#include <deque>
#include <string>
#include <vector>

#include "host/mapi_api.h"
#include "platform/converter/tnef/tnef_read.h"

namespace converter {
namespace tnef {

// The properties a TNEF stream gives for one object, gathered for SetProps. The values are
// copied; a property given twice keeps its last value.
class TnefProps {
 public:
  // `codePage` is the one 8-bit strings of the stream are written in.
  explicit TnefProps(UINT codePage) : codePage_(codePage) {}

  // Adds `property` under `tag` (its type is the property's; 8-bit strings become
  // PT_UNICODE). False for a type that has no place in a message file (PT_OBJECT,
  // PT_ERROR, PT_NULL), which is left out.
  bool Add(ULONG tag, const tnef::Property& property);
  // Adds a named property with the ID `object` gives its name (created if new); a property
  // whose name cannot be mapped is left out.
  void AddNamed(IMAPIProp* object, const tnef::Property& property);
  // SetProps with every value gathered; S_OK when there is none.
  HRESULT Apply(IMAPIProp* object);

 private:
  std::u16string Unicode(const tnef::Property& property, const std::string& value) const;
  void Put(const SPropValue& value);

  UINT codePage_;
  std::deque<std::u16string> strings_;
  std::deque<std::string> bytes_;
  std::deque<std::vector<void*>> arrays_;  // pointer arrays of multi-valued strings
  std::vector<SPropValue> values_;
};

// The property of `props` with ID `id` (not a named one), or null.
const tnef::Property* FindProperty(const std::vector<tnef::Property>& props, ULONG id);
// The text of a string property as UTF-8 (8-bit ones read in `codePage`); "" when absent.
std::string PropertyText(const tnef::Property* property, UINT codePage);
// The first value of a property as a number (PT_I2, PT_LONG, PT_BOOLEAN), or `otherwise`.
LONG PropertyNumber(const tnef::Property* property, LONG otherwise);

}  // namespace tnef
}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_PROPS_H_
