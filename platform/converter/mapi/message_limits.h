// How deep the converter nests attached messages in the MAPI messages it writes, so that the
// message files they are saved in can be read back whole.
#ifndef ZARVO_PLATFORM_CONVERTER_MAPI_MESSAGE_LIMITS_H_
#define ZARVO_PLATFORM_CONVERTER_MAPI_MESSAGE_LIMITS_H_

namespace converter {

// Message files are read back with at most 32 levels of embedded messages (each level is
// two nested storages); messages attached deeper are kept as .eml files instead.
constexpr int MaxEmbeddedDepth = 32;

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MAPI_MESSAGE_LIMITS_H_
