// Reads the stand-in's handle table and COM object count.
#include "platform/testing/live_holds.h"

#include <ostream>

#include "platform/common/com_object.h"
#include "platform/nnotes/handles.h"

namespace testhost {

// Takes each count in turn from the Notes handle table, one per handle kind, and from COM's
// live-object counter. A test compares the snapshot taken before a run with one taken after it.
LiveHolds LiveHolds::Now() {
  LiveHolds holds;
  holds.databases = nnotes::LiveHandles(nnotes::HandleKind::Database);
  holds.notes = nnotes::LiveHandles(nnotes::HandleKind::Note);
  holds.idTables = nnotes::LiveHandles(nnotes::HandleKind::IdTable);
  holds.mimeStreams = nnotes::LiveHandles(nnotes::HandleKind::MimeStream);
  holds.conversionControls = nnotes::LiveHandles(nnotes::HandleKind::ConversionControls);
  holds.comObjects = com::LiveObjects();
  return holds;
}

// Equal only when all six counts match, so an extra hold of any one kind makes the snapshots
// differ.
bool LiveHolds::operator==(const LiveHolds& other) const {
  return databases == other.databases && notes == other.notes && idTables == other.idTables &&
         mimeStreams == other.mimeStreams && conversionControls == other.conversionControls &&
         comObjects == other.comObjects;
}

LiveHolds ForgivingRefusedRelease(LiveHolds after, const LiveHolds& before,
                                  const std::string& failedOperation) {
  // Forgives exactly one extra handle. If `after` is two or more above `before`, or below it, the
  // count stays as it is, so a further leak still shows. Example: before 3, after 4 gives 3; after
  // 5 stays 5.
  auto forgive = [](size_t* now, size_t was) {
    if (*now == was + 1)
      *now = was;
  };
  // Only these three Notes release calls are forgiven, each for its own kind of handle. Any other
  // failed operation returns `after` unchanged, COM objects included.
  if (failedOperation == "NotesCloseNote")
    forgive(&after.notes, before.notes);
  else if (failedOperation == "NotesCloseMimeStream")
    forgive(&after.mimeStreams, before.mimeStreams);
  else if (failedOperation == "NotesDestroyConversionControls")
    forgive(&after.conversionControls, before.conversionControls);
  return after;
}

std::string PrintToString(const LiveHolds& holds) {
  return "databases " + std::to_string(holds.databases) + ", notes " + std::to_string(holds.notes) +
         ", ID tables " + std::to_string(holds.idTables) + ", MIME streams " +
         std::to_string(holds.mimeStreams) + ", conversion controls " +
         std::to_string(holds.conversionControls) + ", COM objects " +
         std::to_string(holds.comObjects);
}

// googletest finds PrintTo by argument-dependent lookup and uses it to print a LiveHolds in a
// failed assertion.
void PrintTo(const LiveHolds& holds, std::ostream* out) {
  *out << PrintToString(holds);
}

}  // namespace testhost
