// What the mailbox commands of the zarvo client (new, memo, list, show, folders, log, check)
// share: their arguments checked against the command's usage, and the folder --folder names.
#ifndef ZARVO_CLIENT_MAILBOX_ARGS_H_
#define ZARVO_CLIENT_MAILBOX_ARGS_H_

#include <cstddef>
#include <set>
#include <string>

#include "client/args.h"
#include "host/windows_types.h"

namespace client {

// Parses the command's arguments (argv[0] is the first after the command's name) with
// ParseArgs, needing at least `minPositional` positional ones. On a mistake says what is
// wrong and the command's `usage`, and returns false.
bool ParseMailboxArgs(int argc, char** argv, const std::set<std::string>& valueOptions,
                      const std::set<std::string>& flags, size_t minPositional, Args* args,
                      const char* usage);

// The folder named by --folder (default `fallback`, "" for none) in *folder, 0 for none; false
// after saying that the database has no such folder.
bool ResolveFolder(DBHANDLE db, const Args& args, const std::string& fallback, NOTEID* folder);

}  // namespace client

#endif  // ZARVO_CLIENT_MAILBOX_ARGS_H_
