// Command-line parsing for the zarvo client: options with values, repeated options, flags
// and positional arguments, with a clear message for anything that does not fit.
#ifndef ZARVO_CLIENT_ARGS_H_
#define ZARVO_CLIENT_ARGS_H_

#include <map>
#include <set>
#include <string>
#include <vector>

namespace client {

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;  // "--to" -> every value given
  std::set<std::string> flags;                              // "--mbox"

  bool Has(const std::string& name) const { return options.count(name) || flags.count(name); }
  // The last value of an option, or `fallback` when it was not given.
  std::string Value(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> Values(const std::string& name) const;
};

// Parses argv[first..] given the options that take a value and the flags a command knows.
// On an unknown option or a missing value returns false with *error set. "--" ends options.
bool ParseArgs(int argc, char** argv, int first, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions, Args* args, std::string* error);

}  // namespace client

#endif  // ZARVO_CLIENT_ARGS_H_
