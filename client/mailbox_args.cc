// The arguments the mailbox commands share; see mailbox_args.h.
#include "client/mailbox_args.h"

#include "client/client_host.h"
#include "platform/nnotes/nnotes.h"

namespace client {

// Parses the arguments first and checks the positional count only after that succeeds; too few
// positional arguments prints just the usage, since ParseArgs gave no error text.
bool ParseMailboxArgs(int argc, char** argv, const std::set<std::string>& valueOptions,
                      const std::set<std::string>& flags, size_t minPositional, Args* args,
                      const char* usage) {
  std::string error;
  if (!ParseArgs(argc, argv, 0, valueOptions, flags, args, &error)) {
    PrintError(error);
    PrintError(std::string("usage: ") + usage);
    return false;
  }
  if (args->positional.size() < minPositional) {
    PrintError(std::string("usage: ") + usage);
    return false;
  }
  return true;
}

bool ResolveFolder(DBHANDLE db, const Args& args, const std::string& fallback, NOTEID* folder) {
  std::string name = args.Value("--folder", fallback);
  *folder = 0;
  // An empty name (no --folder and an empty fallback) means no folder: *folder stays 0 and the
  // call succeeds.
  if (name.empty())
    return true;
  // A zero result from FindFolder counts as found, with the folder's id in *folder; any other
  // result is reported as a missing folder.
  if (nnotes::FindFolder(db, name, folder) == 0)
    return true;
  PrintError("no folder named \"" + name + "\" (see: zarvo folders DB)");
  return false;
}

}  // namespace client
