// Command-line parsing.
#include "client/args.h"

namespace client {

// A repeated option keeps every value in the order given, and this returns the last one, so "--to
// a --to b" gives "b". An absent name, or one whose list is empty, gives `fallback`.
std::string Args::Value(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

// Returns every value of the option in the order given, or an empty list when the option is
// absent.
std::vector<std::string> Args::Values(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

bool ParseArgs(int argc, char** argv, int first, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flagOptions, Args* args, std::string* error) {
  // Once "--" is seen, every later argument is positional, even one such as "--to". Arguments
  // shorter than two characters or not starting with "--" ("-", "-x", "file") are positional too.
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      args->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    // Splits at the first '=', so "--to=a=b" gives name "--to" and value "a=b", and "--to=" gives
    // an empty value.
    size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      inlineValue = true;
    }
    // A flag written with "=value" is not taken as a flag; unless the same name is also a value
    // option, it is refused as an unknown option.
    if (flagOptions.count(arg) && !inlineValue) {
      args->flags.insert(arg);
    } else if (valueOptions.count(arg)) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          *error = "option " + arg + " needs a value";
          return false;
        }
        // Takes the next argument whatever it looks like, so "--to --mbox" stores "--mbox" as the
        // value of "--to".
        value = argv[++i];
      }
      args->options[arg].push_back(value);
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

}  // namespace client
