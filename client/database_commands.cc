// The commands on a mail database as a whole: zarvo new makes an empty one, zarvo check says
// how sound one is and what of it can be read.
#include <cstdio>
#include <string>
#include <vector>

#include "client/args.h"
#include "client/client_host.h"
#include "client/commands.h"
#include "client/mailbox_args.h"
#include "client/visible_text.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"

namespace client {

// Takes the database path from the first positional argument that ParseMailboxArgs leaves in args.
int CommandNew(int argc, char** argv) {
  Args args;
  if (!ParseMailboxArgs(argc, argv, {}, {}, 1, &args, "zarvo new DB"))
    return ExitUsage;
  const std::string& path = args.positional[0];
  int failure = ExitUsage;
  // failure stays ExitUsage unless CanCreateDatabaseOrSay sets another code, and that code is
  // returned when creation is not possible.
  if (!CanCreateDatabaseOrSay(path, &failure))
    return failure;
  STATUS status = nnotes::CreateDatabase(path);
  // A failed creation exits with ExitUsage, while a failed check below exits with ExitFailed.
  if (status != 0) {
    PrintError(path + ": cannot create the database: " + StatusLine(status));
    return ExitUsage;
  }
  return ExitOk;
}

int CommandCheck(int argc, char** argv) {
  Args args;
  if (!ParseMailboxArgs(argc, argv, {}, {}, 1, &args, "zarvo check DB"))
    return ExitUsage;
  const std::string& path = args.positional[0];
  int failure = ExitUsage;
  OpenedDatabase db{OpenDatabaseOrSay(path, DatabaseUse::Read, &failure)};
  // A zero handle means the open failed; failure then holds the exit code to return.
  if (db.handle == 0)
    return failure;
  nnotes::CheckReport report;
  STATUS status = nnotes::CheckDatabase(db.handle, &report);
  if (status != 0) {
    PrintError("cannot check the database: " + StatusLine(status));
    return ExitFailed;
  }
  // Integrity counts as passed only when the list is exactly the single line "ok"; an empty list
  // takes the else branch and prints "0 problems".
  if (report.integrity == std::vector<std::string>{"ok"}) {
    std::printf("integrity: ok\n");
  } else {
    std::printf("integrity: %zu problems found by SQLite's integrity check\n",
                report.integrity.size());
    for (const std::string& line : report.integrity)
      std::printf("  %s\n", Visible(line).c_str());
  }
  // The total adds the unreadable notes to those read: 80 documents, 3 folders, 0 others and none
  // unreadable prints "83 of 83 read".
  size_t read = report.documents + report.folders + report.otherNotes;
  std::printf("notes: %zu of %zu read (%zu documents, %zu folders, %zu others)%s\n", read,
              read + report.unreadable.size(), report.documents, report.folders, report.otherNotes,
              report.notesListed ? "" : "; the list of notes ends early");
  if (!report.unreadable.empty()) {
    std::printf("not readable:");
    for (NOTEID id : report.unreadable)
      std::printf(" %d", static_cast<int>(id));
    std::printf("\n");
  }
  std::printf("folder memberships: %zu read%s\n", report.memberships,
              report.membershipsRead ? "" : "; the rest cannot be read");
  std::printf("log: %zu lines read%s\n", report.logLines,
              report.logRead ? "" : "; the rest cannot be read");
  // The whole report goes out before any error line is printed.
  std::fflush(stdout);
  // Whole() alone decides the exit status; the error line names a count of unreadable notes only
  // when there is at least one.
  if (report.Whole())
    return ExitOk;
  PrintError(path + ": the database is damaged" +
             (report.unreadable.empty()
                  ? std::string()
                  : ": " + std::to_string(report.unreadable.size()) + " notes cannot be read") +
             "; what is readable is listed above");
  return ExitFailed;
}

}  // namespace client
