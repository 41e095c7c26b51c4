// The commands of the zarvo client. Each takes the arguments after the command name and
// returns the exit status.
#ifndef ZARVO_CLIENT_COMMANDS_H_
#define ZARVO_CLIENT_COMMANDS_H_

namespace client {

int CommandNew(int argc, char** argv);
int CommandAdd(int argc, char** argv);
int CommandMemo(int argc, char** argv);
int CommandList(int argc, char** argv);
int CommandShow(int argc, char** argv);
int CommandFolders(int argc, char** argv);
int CommandLog(int argc, char** argv);
int CommandCheck(int argc, char** argv);
int CommandExport(int argc, char** argv);
int CommandImport(int argc, char** argv);
int CommandVerify(int argc, char** argv);

// Test support: makes the `nth` platform call fail that export and import make once they
// hand control to the filter, counted across the whole run (0: none). Set before a command
// runs; fault::NthCallFailed says afterwards whether the run reached it.
void SetTestFailCall(int nth);

}  // namespace client

#endif  // ZARVO_CLIENT_COMMANDS_H_
