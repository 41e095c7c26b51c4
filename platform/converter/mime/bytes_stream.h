// GMime streams over what zarvo already holds, so that large content is not copied into
// GMime's memory stream (a growing byte array, rounded up to a power of two):
// - a read-only stream over bytes that a buffer::SharedBytes holds: GMime parses, and writes
//   parts from, the very bytes the caller holds. The parser keeps parts as substreams of the
//   stream it read, so a parsed message refers into these bytes and keeps them alive;
// - a write-only stream into a COM IStream, such as a property's stream, so that decoded
//   content goes straight into the buffer that keeps it;
// - a write-only stream into a list of pieces, so that written text of unknown length is
//   never moved to a larger buffer as it grows.
#ifndef ZARVO_PLATFORM_CONVERTER_MIME_BYTES_STREAM_H_
#define ZARVO_PLATFORM_CONVERTER_MIME_BYTES_STREAM_H_

#include <gmime/gmime.h>

#include <string>
#include <vector>

#include "host/com_api.h"
#include "platform/common/shared_bytes.h"

namespace converter {

// A new stream over `bytes` (shared, not copied), positioned at its start; the caller unrefs
// it. Writes fail: nothing changes the bytes through it.
GMimeStream* NewBytesStream(buffer::SharedBytes bytes);

// A new stream whose writes go to `target` (referenced while the stream lives), from its
// current position; the caller unrefs it. A write that `target` fails or takes short fails,
// and IStreamWriterFailure tells why. Reads find nothing.
GMimeStream* NewIStreamWriter(IStream* target);

// The HRESULT of the first write the target of `writer` (made by NewIStreamWriter) failed or
// took short (STG_E_MEDIUMFULL); S_OK while none has.
HRESULT IStreamWriterFailure(GMimeStream* writer);

// A new stream whose writes are appended to `pieces` (which must outlive it), each piece of
// at most PieceSize bytes; the caller unrefs it. Reads find nothing.
constexpr size_t PieceSize = 1 << 20;
GMimeStream* NewPiecesWriter(std::vector<std::string>* pieces);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MIME_BYTES_STREAM_H_
