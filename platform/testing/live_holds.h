// What the stand-in platform holds on its callers' behalf: live Notes handles of each kind and
// live COM objects. A test takes it before and after a run; any difference is something the
// run took and did not give back.
#ifndef ZARVO_PLATFORM_TESTING_LIVE_HOLDS_H_
#define ZARVO_PLATFORM_TESTING_LIVE_HOLDS_H_

#include <cstddef>
#include <iosfwd>
#include <string>

namespace testhost {

struct LiveHolds {
  size_t databases = 0;
  size_t notes = 0;
  size_t idTables = 0;
  size_t mimeStreams = 0;
  size_t conversionControls = 0;
  long comObjects = 0;

  // What the platform holds now.
  static LiveHolds Now();

  bool operator==(const LiveHolds& other) const;
  bool operator!=(const LiveHolds& other) const { return !(*this == other); }
};

// What `after` holds once a release that the platform refused (the failed call of a fault
// test, `failedOperation`) is forgiven: that release keeps the one handle it was to free, which
// the run that called it cannot give back any more.
LiveHolds ForgivingRefusedRelease(LiveHolds after, const LiveHolds& before,
                                  const std::string& failedOperation);

// "databases 1, notes 0, ..." for a failure message.
std::string PrintToString(const LiveHolds& holds);
void PrintTo(const LiveHolds& holds, std::ostream* out);

}  // namespace testhost

#endif  // ZARVO_PLATFORM_TESTING_LIVE_HOLDS_H_
