// Test support: work that may never return (a parser caught in a loop) run in a child process
// with a time limit, so that a hang fails its test instead of blocking the run forever.
#ifndef ZARVO_PLATFORM_TESTING_BOUNDED_RUN_H_
#define ZARVO_PLATFORM_TESTING_BOUNDED_RUN_H_

#include <functional>
#include <string>

namespace testhost {

// How many times slower this build runs than an optimised one: the sanitizers' build is
// instrumented and not optimised.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned BuildSlowdown = 10;
#else
constexpr unsigned BuildSlowdown = 1;
#endif

// Runs `work` in a child process (a copy of this one) that is ended after `seconds` (times
// BuildSlowdown: the limit is set for an optimised build and a hang is caught in any). True when
// it returned in time, with what it returned in *out; false when it was ended, crashed or
// could not be started. Test assertions made in `work` do not reach the calling test: check
// what it returns instead.
bool RunWithin(unsigned seconds, const std::function<std::string()>& work, std::string* out);

}  // namespace testhost

#endif  // ZARVO_PLATFORM_TESTING_BOUNDED_RUN_H_
