// Test support: a host that captures what the stand-in platform shows and logs, and a
// recording stand-in for Outlook's converter class.
#ifndef ZARVO_PLATFORM_TESTING_TEST_HOST_H_
#define ZARVO_PLATFORM_TESTING_TEST_HOST_H_

#include <string>
#include <vector>

#include "host/mapi_api.h"

namespace testhost {

// While alive: host messages, message boxes and log lines are captured instead of printed,
// fault injection starts clean, and the log in memory starts empty.
class CapturingHost {
 public:
  CapturingHost();
  ~CapturingHost();
  CapturingHost(const CapturingHost&) = delete;
  CapturingHost& operator=(const CapturingHost&) = delete;

  // Texts passed to the host message routine, in order.
  const std::vector<std::string>& Messages() const;
  // Message boxes shown, as "CAPTION|TEXT|STYLE" (style in hexadecimal).
  const std::vector<std::string>& MessageBoxes() const;
  // Texts of the log lines written, in order (without their time).
  std::vector<std::string> LogTexts() const;
  // When false, NotesGetHostFunction hands out no routine.
  void OfferMessageProc(bool offer);
};

// Serves CLSID_IConverterSession from a class object registered in this process. Every call
// on an instance is recorded as "IConverterSession::Method"; MIMEToMAPI and MAPIToMIMEStm
// return `conversionResult`.
class RecordingConverterClass {
 public:
  explicit RecordingConverterClass(HRESULT conversionResult = S_OK);
  ~RecordingConverterClass();
  RecordingConverterClass(const RecordingConverterClass&) = delete;
  RecordingConverterClass& operator=(const RecordingConverterClass&) = delete;
  // Instances created and not yet released to zero.
  static int LiveInstances();

 private:
  DWORD cookie_ = 0;
};

}  // namespace testhost

#endif  // ZARVO_PLATFORM_TESTING_TEST_HOST_H_
