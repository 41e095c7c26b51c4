// Fault injection and call recording for the stand-in platform.
//
// Every stand-in operation passes through Check() when it is entered: the call is recorded
// (when recording is on) and, when a test armed a failure for that operation, the call fails
// with the chosen status or HRESULT instead of doing its work. Tests use this to drive the
// filters' real failure paths and to compare whole call sequences at once.
//
// Operations are named as they are bound ("NotesOpenNote", "StgCreateDocfile"); interface
// methods as "Interface::Method" ("IStream::Write", "IConverterSession::Release").
//
// Inside an operation, the calls a stand-in makes to the operating system and to SQLite pass
// through CheckCall(), so that a test can fail the write, rename or statement itself, after
// the operation has done part of its work, and see what a real disk error would leave. They
// are named after the call, whichever stand-in makes it: "open", "read", "pread", "write",
// "pwrite", "ftruncate", "flock", "rename" and "renameat2" (compound files, and kernel32's
// file handles and streams); "GlobalReAlloc" (a stream's memory growing); "sqlite3_step",
// "sqlite3_exec", "sqlite3_blob_open", "sqlite3_blob_read" and "sqlite3_blob_write" (the Notes
// databases), and a transaction's statements by their SQL: "BEGIN", "COMMIT", "ROLLBACK".
// Such a call is armed by name and counted as an operation is (FailCall, ThrowOnCall,
// StallCall, CallCount), with the error it fails with as the result: an errno value for a
// system call, a SQLite result code for SQLite's. It is neither recorded nor counted by
// FailNthCall, so the call sequences tests compare, and the sweeps over a run's calls, stay
// those of the platform's interface.
#ifndef ZARVO_PLATFORM_TESTING_FAULT_H_
#define ZARVO_PLATFORM_TESTING_FAULT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace fault {

// Clears every armed failure, hidden name and recording, and starts counting calls. Until
// this or another call below that arms or records, the seams do nothing but one atomic load.
void Reset();

// Makes the nth call of `operation` from now on (1: the next one) fail with `result`. With
// `persistent`, that call and every later one fail.
void FailCall(const std::string& operation, int nth, int32_t result, bool persistent = false);

// Makes the nth call of `operation` from now on (1: the next one) wait: it writes "zarvo:
// stalled in OPERATION" and a line feed to standard error, then waits for a signal that the
// process handles and goes on: SIGINT, SIGTERM or SIGHUP; SIGUSR1, which does nothing but let
// the call go on; or SIGWINCH, where the process handles it (a progress bar on a resized
// terminal). These are blocked meanwhile, so that one sent once the line is out is never
// missed. With `forever` it goes on waiting after each signal. For tests that interrupt a run at a
// chosen point, or stop a run that never finishes (the client arms it from
// ZARVO_TEST_PAUSE and ZARVO_TEST_STALL).
void StallCall(const std::string& operation, bool forever, int nth = 1);

// Makes the nth call of `operation` from now on throw std::bad_alloc when it is entered, as
// an allocation that fails at that point would: for proving that no C++ exception leaves a
// filter's entry point.
void ThrowOnCall(const std::string& operation, int nth);

// Makes the nth call from now on (1: the next one) fail, whichever operation it enters,
// counted across every operation from this call on: the sweep of a fault test, which fails
// each call of a run in turn. The call fails as its kind fails: a Notes operation with
// `notesStatus`, a Win32 call that reports failure by returning 0 (MessageBoxW) with 0, and
// every other operation (COM, MAPI, compound files, the converter) with `hresult`; seams that
// take no result fail in their own fixed way. Failures armed by operation still apply.
void FailNthCall(int nth, int32_t notesStatus, int32_t hresult);

// The calls entered since FailNthCall armed the count, the failing one included.
int CallsSinceArmed();

// Whether the call that FailNthCall armed was reached and failed; its operation in
// *operation when it was.
bool NthCallFailed(std::string* operation = nullptr);

// Makes GetProcAddress miss `name` in every module.
void HideProc(const std::string& name);

// Starts a new recording of calls; Calls() returns what was recorded so far.
void StartRecording();
void StopRecording();
std::vector<std::string> Calls();

// How many times `operation` was entered since the last Reset().
int CallCount(const std::string& operation);

// Seams used by the stand-ins. Check() records the call and returns true, with the injected
// result in *result, when this call is to fail; it throws std::bad_alloc when it is to throw.
bool Check(const char* operation, int32_t* result);
// The seam of a call inside an operation (see above): as Check(), but neither recorded nor
// counted by FailNthCall. *result is left as it is when the failure was armed without one.
bool CheckCall(const char* call, int32_t* result);
// The seam of a system call: true when it is to fail, with errno set to the armed error (EIO
// when the armed result is no errno value). The caller then goes on as when the call itself
// failed.
bool SystemCallFails(const char* call);
// Records an event that no armed failure applies to (a release, a callback).
void Record(const char* event);
bool ProcHidden(const char* name);

}  // namespace fault

#endif  // ZARVO_PLATFORM_TESTING_FAULT_H_
