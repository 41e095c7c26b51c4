// zarvo: the stand-in Notes client. It keeps mail databases, loads mail into them, shows
// their documents and log, and runs the export and import filters the way the Notes client
// does.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/client_host.h"
#include "client/commands.h"
#include "platform/common/allocator_tuning.h"
#include "platform/testing/fault.h"

namespace {

// One entry of the command table. The name is compared exactly, case included, with the first
// argument after the program name; the first entry with a matching name wins.
struct Command {
  // The word typed after "zarvo", such as "add"; "help" and "--version" are handled in main before
  // the table is searched.
  const char* name;
  // Receives the arguments after the command name: for "zarvo add db x.eml" it gets argc 2 and
  // argv {"db", "x.eml"}. Its return value becomes the process's exit status.
  int (*run)(int argc, char** argv);
  // One or more lines. PrintUsage indents only the first by two blanks, so each continuation line
  // carries its own indentation so that it lines up under the first.
  const char* usage;
  // Shown after the usage line and a blank line by PrintHelp; it may hold blank lines of its own
  // to separate paragraphs.
  const char* help;
};

// The order here is the order of the full usage listing and of the search in FindCommand.
const Command Commands[] = {
    {"new", client::CommandNew, "zarvo new DB",
     "Create an empty mail database file with the folders Inbox, Sent and Drafts."},
    {"add", client::CommandAdd,
     "zarvo add DB [--folder F [--create-folder]] [--mbox] [--wait SECONDS] FILE...",
     "Store each RFC 822 message (.eml; with --mbox each message of an mbox file) as a MIME\n"
     "mail document in folder F (default Inbox); print each new note ID on its own line.\n"
     "--create-folder makes F when the database has no such folder (without it, a missing\n"
     "folder is refused). An mbox is read message by message, each stored as it comes: its\n"
     "size does not matter, only its largest message is held in memory. On a terminal the\n"
     "bytes read and messages stored are shown. A message that is empty, no RFC 822 text or\n"
     "has a header over 6 MB is said and left out, and the rest are stored (exit status 1).\n"
     "Ctrl-C (or SIGTERM, SIGHUP) stops between two messages, says how many were stored and\n"
     "keeps them (exit status 130, 129 for a hang-up); a second one stops at once.\n"
     "Each FILE must be a regular file (a FIFO or a device such as /dev/zero is refused);\n"
     "it is read as long as it was when opened. A database that may not be written is\n"
     "refused (exit status 1). A database that another program holds locked is waited\n"
     "for, up to --wait SECONDS (default 60; 0: not at all), saying so at once. A database\n"
     "still locked then, one whose file system is full, or a damaged one stops the command\n"
     "at the first message it could not store, saying why once (exit status 1); the\n"
     "messages stored before it stay."},
    {"memo", client::CommandMemo,
     "zarvo memo DB [--folder F] --subject S --from ADDR --to ADDR [--to ADDR]...\n"
     "           [--cc ADDR]... [--bcc ADDR]... [--body FILE] [--attach FILE]...\n"
     "           [--form FORM] [--date RFC822-DATE] [--wait SECONDS]",
     "Create a rich-text (not MIME) mail document, as written in the client, and print its\n"
     "note ID. --form defaults to Memo; --form \"\" leaves the Form item out. In the body\n"
     "file, blank lines separate paragraphs, *bold*, _italic_ and `code` mark styles, and\n"
     "URLs become links. A database that may not be written is refused (exit status 1).\n"
     "--wait SECONDS: how long to wait for a database locked by another program (default\n"
     "60)."},
    {"list", client::CommandList, "zarvo list DB [--folder F]",
     "One line per document, tab-separated: note ID, form, subject. Control characters in\n"
     "a value, tabs and line ends included, are shown as \\xHH (ESC as \\x1b)."},
    {"show", client::CommandShow, "zarvo show DB ID [--mime]",
     "A document's items, control characters shown as \\xHH (line breaks and tabs kept);\n"
     "with --mime its whole MIME text as the exporter reads it: byte for byte into a pipe\n"
     "or a file, escaped the same way onto a terminal."},
    {"folders", client::CommandFolders, "zarvo folders DB",
     "One line per folder, tab-separated: note ID, name, number of documents."},
    {"export", client::CommandExport,
     "zarvo export DB [--folder F] [--id ID]... --to DIR [--tree] [--resume] [--quiet]\n"
     "             [--manifest FILE] [--filters native|windows] [--wait SECONDS]",
     "Select the documents of folder F (of the whole database without --folder), or only\n"
     "the given IDs (with --folder they must be in F), create DIR if needed, and run the\n"
     "exporter: one Outlook message file per mail document, named after its subject. Log\n"
     "lines are shown as they are written and kept in the database's log; a database that\n"
     "may not be written (a read-only file or file system) is read without writing\n"
     "anything, and the log lines are only shown.\n"
     "\n"
     "A plain export into a folder that already holds message files adds numbered copies\n"
     "(\"Subject_1.msg\"). --resume exports only the selected notes that no earlier run\n"
     "exported into DIR (each exported note and its file are recorded in the database;\n"
     "a note whose file was removed since counts as not exported). --quiet keeps the lines\n"
     "of the notes that went well off the terminal; the log still has them.\n"
     "\n"
     "DIR must be a path Windows allows: no : * ? \" < > | \\ or control characters in its\n"
     "names (exit status 2). Exit status 1 when a note failed (the summary says how many,\n"
     "and the likely cause: a full disk, no permission, a file held by another program),\n"
     "when the run ended before the last selected note (said, with how far it came), or\n"
     "when log lines of the run could not be written (said, with how many). A note whose\n"
     "file was written but not logged, or not closed afterwards, is recorded as exported.\n"
     "Notes skipped for their form (calendar entries and the like) are not failures.\n"
     "Ctrl-C (SIGINT, SIGTERM) stops after the current note with exit status 130, a\n"
     "hang-up (SIGHUP) with 129; the message files written stay, and --resume exports the\n"
     "rest. A second one ends the run at once, removing the current note's unfinished\n"
     "file; so does the first when the note has not finished within ZARVO_STOP_WAIT\n"
     "seconds (default 60; 0 waits as long as it takes). Every export first repairs what\n"
     "a killed run (kill -9, a crash) left in DIR: a whole message file not yet recorded\n"
     "is recorded, an unfinished one is removed.\n"
     "\n"
     "--tree exports every folder into its own directory under DIR, nested at \"\\\"\n"
     "(Projects\\2024 into DIR/Projects/2024), one run of the exporter per folder, and the\n"
     "documents in no folder into DIR itself; a document in two folders is written into\n"
     "both. A level of a folder's name that Windows does not allow as a name is made one\n"
     "(A? into DIR/A_), and said; two folders that would share a directory get \"_2\",\n"
     "\"_3\", .... Each folder's run is summed up, then the whole tree (\"in all\");\n"
     "--resume, --quiet and the exit status work per folder as for DIR, and Ctrl-C stops\n"
     "the whole tree after the current note. --tree takes no --folder or --id.\n"
     "\n"
     "--manifest FILE writes a CSV file (RFC 4180) with the header row\n"
     "note_id,folder,file,bytes,sha256,result,detail and one row per note as it is done:\n"
     "the folder's name (\"\" for none), the message file relative to DIR, its size and\n"
     "SHA-256 (lower-case hex), the result (exported, skipped: not mail, failed) and what\n"
     "went wrong. Each row is written whole, so a killed run leaves a valid file of what\n"
     "it did. FILE must not hold rows yet (exit status 2); with --resume this run's rows\n"
     "are added under those of the runs before it.\n"
     "\n"
     "The run writes its log and records into the database. When another program holds\n"
     "the database locked, the run says so at once and waits for it, up to --wait SECONDS\n"
     "(default 60; 0: not at all). A database still locked then, or one whose file\n"
     "system is full, stops the run after the current note with exit status 1; the log\n"
     "lines it could not store are kept and stored at the end if they can be, and the\n"
     "run says how many could not. A note that cannot be read because the database is\n"
     "damaged fails, and the run names every such note at the end (see zarvo check).\n"
     "\n"
     "--filters windows runs the shipped 32-bit Windows DLL (zarvoexport.dll) on the\n"
     "client's built-in x86 emulator instead of the native library (--filters native, the\n"
     "default); both write the same files and log lines."},
    {"import", client::CommandImport,
     "zarvo import DB [--folder F [--create-folder]] [--resume] [--quiet] [--tree]\n"
     "             [--manifest FILE] [--filters native|windows] [--wait SECONDS]\n"
     "             FILE|FOLDER...",
     "Run the importer once per Outlook message file: each becomes a new mail document in\n"
     "folder F (default Inbox; --create-folder makes F when it does not exist). A FOLDER\n"
     "stands for every .msg file under it, recursively, in name order. Files that cannot be\n"
     "message files are refused before the importer sees them, each with its cause: a\n"
     "missing or empty file, no regular file (a FIFO, a device), internet mail (an .eml or\n"
     "mbox file, by its content: use `zarvo add`). --quiet shows only the failures and the\n"
     "summary.\n"
     "\n"
     "Each imported file is recorded in the database, per folder: its path, size, time and\n"
     "SHA-256, and the note ID of its document. --resume leaves out the files an earlier run\n"
     "imported into F (the same file: path, size, time and content all match, and its\n"
     "document still in F); a run without it imports them again, after saying how many.\n"
     "\n"
     "--tree DIR imports a tree of folders, as export --tree writes one: the .msg files of\n"
     "each directory under DIR go into the folder of the same path (DIR/Projects/2024 into\n"
     "Projects\\2024), made when it is not there; the files directly in DIR go into F.\n"
     "Symbolic links to directories are not followed (said); files not named .msg are left\n"
     "out, as under a FOLDER. --resume works per folder.\n"
     "\n"
     "--manifest FILE writes a CSV file (RFC 4180) with the header row\n"
     "file,bytes,sha256,folder,note_id,result,detail and one row per file as it is done:\n"
     "the file (relative to DIR with --tree, else as given or found), its size and SHA-256\n"
     "(lower-case hex), the folder, the note ID of its document, the result (imported, not\n"
     "imported, outside folders) and why. Rows are written whole, as for export; FILE must\n"
     "not hold rows yet (exit status 2), and with --resume this run's rows are added.\n"
     "\n"
     "Exit status 1 when a file was not imported (the summary says how many), or when the\n"
     "database may not be written. A full disk under the database stops the run at the\n"
     "first file that does not fit (exit status 1): nothing is left outside a folder, and\n"
     "--resume imports the rest once there is space. Ctrl-C (SIGINT, SIGTERM) stops after\n"
     "the current file with exit status 130, a hang-up (SIGHUP) with 129; a second one ends\n"
     "the run at once, removing the current file's temporary file, as does the first when\n"
     "the file has not finished within ZARVO_STOP_WAIT seconds (default 60), so that\n"
     "`timeout` stops a hung import. The importer's temporary files that a killed import\n"
     "left (ZAR*.TMP in $TMPDIR, named after their process) are removed.\n"
     "A database that another program holds locked is waited for, up to --wait SECONDS\n"
     "(default 60); still locked then, the run stops after the current file with exit\n"
     "status 1.\n"
     "\n"
     "--filters windows runs the shipped 32-bit Windows DLL (zarvoimport.dll) on the\n"
     "client's built-in x86 emulator instead of the native library (--filters native, the\n"
     "default)."},
    {"verify", client::CommandVerify, "zarvo verify DB DIR [--tree] [--folder F]",
     "Prove that an export into DIR lost nothing: every mail document of the database (of\n"
     "folder F with --folder; with --tree each folder's against its directory under DIR,\n"
     "as export --tree writes them, and the documents in no folder against DIR itself)\n"
     "against the message file that export recorded for it. The file is read back as the\n"
     "importer reads it (compound file, MAPI message, MIME) and its values compared with\n"
     "the document's MIME text as the exporter reads it (zarvo show DB ID --mime):\n"
     "subject, sender, recipients (To, Cc, Bcc), date, message ID, plain, HTML and RTF\n"
     "text, every attachment's name and SHA-256, and the same of attached messages. It\n"
     "never runs the exporter's conversion again. Values are compared in one form: dates\n"
     "in UTC, addresses without case and quoting, text in UTF-8 with line ends and\n"
     "trailing blank lines set aside; an inline image without a name is found by its\n"
     "Content-ID. A winmail.dat (TNEF) in a document, which the exporter unpacks, is read\n"
     "by verify itself (libytnef) and compared by its files, attached messages and body.\n"
     "Documents the exporter passes over (calendar entries and other forms) are not\n"
     "counted.\n"
     "\n"
     "One line per note whose file differs (naming the values) or is missing, then\n"
     "\"verified N, differ D, missing M\". Exit status 0 when every file agrees, 1 when a\n"
     "file differs or is missing (or a note or the records cannot be read), 2 for a usage\n"
     "error, a DIR that is no folder, or a database that cannot be opened."},
    {"log", client::CommandLog, "zarvo log DB",
     "The log, oldest first: \"YYYY-MM-DD HH:MM:SS\", two blanks, the line, control\n"
     "characters shown as \\xHH."},
    {"check", client::CommandCheck, "zarvo check DB",
     "The database's integrity, and what of it is readable: SQLite's integrity check, then\n"
     "every note read as the other commands read it (how many documents and folders were\n"
     "read, and the IDs of those that could not be), the folders' memberships and the log.\n"
     "Exit status 0 when the database is whole, 1 when it is damaged. Every other command\n"
     "that meets damage says \"the database is damaged\" with what it could not read, and\n"
     "exits with status 1 (list still lists what it could read)."},
};

// Prints one command's text on standard output; main returns ExitOk after it, so asking for help
// never counts as a usage error.
void PrintHelp(const Command& command) {
  // The usage is followed by an empty line, then the help text and a final line end.
  std::printf("usage: %s\n\n%s\n", command.usage, command.help);
}

// Looks a command up by its exact name, returning a pointer into the static table, valid for the
// whole run, or nullptr when no entry matches.
const Command* FindCommand(const std::string& name) {
  // A linear scan; the table is small and the lookup happens once per run.
  for (const Command& command : Commands) {
    if (name == command.name)
      return &command;
  }
  // The caller decides how to report this: "help X" prints only the error, a bare unknown command
  // also prints the full usage.
  return nullptr;
}

// Writes the general usage to `out`: standard error when no command or an unknown one was given,
// standard output when help was asked for.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "zarvo: mail between Notes mail databases and Outlook message files\n\n"
               "usage:\n");
  // Each command contributes its usage with a two-blank indent on its first line.
  for (const Command& command : Commands)
    std::fprintf(out, "  %s\n", command.usage);
  // The general lines follow the commands' usages, ending with the exit statuses that every
  // command shares.
  std::fprintf(out,
               "  zarvo help COMMAND\n"
               "  zarvo --version\n"
               "\n'zarvo help COMMAND' (or 'zarvo COMMAND --help') describes one command.\n"
               "Exit status: 0 done; 1 something failed (said on standard error); 2 usage error\n"
               "or a database that cannot be opened; 130 export, import or add stopped by Ctrl-C\n"
               "or SIGTERM, 129 by a hang-up (SIGHUP). A second one ends the run at once.\n"
               "A database locked by another program is waited for (--wait SECONDS, default\n"
               "60, on the commands that write); a locked, full or damaged database is said\n"
               "as such, with exit status 1.\n"
               "list, show, folders, log and export also read a database that may not be\n"
               "written (a read-only file or file system); add, memo and import refuse it.\n"
               "Control characters of stored text are printed as \\xHH (ESC as \\x1b).\n");
}

// Arms the test stall that an environment variable names: "OPERATION" waits in the next call
// of that platform operation, "OPERATION#N" in its Nth call from the start of the run.
void ArmTestStall(const char* value, bool forever) {
  // Copied so that the "#N" part can be cut off without touching the environment's own string.
  std::string operation = value;
  // Without a "#N" suffix the stall hits the first call, as described above.
  int nth = 1;
  // The last '#' separates the count, so an operation name holding a '#' keeps the earlier ones:
  // "a#b#2" arms "a#b" for its second call.
  size_t mark = operation.rfind('#');
  if (mark != std::string::npos) {
    // atoi reads digits from just after the '#'; text that is no number gives 0 and trailing
    // non-digits are ignored ("write#3x" gives 3).
    nth = std::atoi(operation.c_str() + mark + 1);
    // Drops the '#' and everything after it: "write#3" leaves "write".
    operation.resize(mark);
  }
  // Hands the operation, whether it waits or hangs, and which call to hit, to the fault layer;
  // nothing here checks that the name is a real operation.
  fault::StallCall(operation, forever, nth);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// In the sanitized build only. The leak checker follows each thread's dynamically allocated
// thread-local storage through glibc's vector of it; after the converter's libraries are
// loaded, some runs leave it reading an entry that is no block (an import of a folder tree with
// --resume did so each time: "Tracer caught signal 11" at exit, exit status 1), while valgrind
// finds nothing in the same run. Thread-local storage holds no memory of zarvo's own, so the
// checker leaves it out.
extern "C" const char* __asan_default_options() {
  // Returned to the address sanitizer's runtime at startup, before main runs.
  return "intercept_tls_get_addr=0";
}
#endif

// Dispatches on argv[1]: version and help requests are answered first, then the command is looked
// up, a --help anywhere after it is honoured, the test hooks are armed from the environment, the
// host is started, and the command runs.
int main(int argc, char** argv) {
  // Runs before anything else in main, so it is in place before the first allocation of the run.
  allocator::KeepFreedMemoryForReuse();
  // With no arguments at all there is nothing to dispatch on.
  if (argc < 2) {
    PrintUsage(stderr);
    return client::ExitUsage;
  }
  // Copied to a std::string so that the comparisons below can use ==.
  std::string name = argv[1];
  // Only recognised as the first argument; anything after it is ignored.
  if (name == "--version" || name == "-V") {
    std::printf("zarvo %s\n", ZARVO_VERSION);
    return client::ExitOk;
  }
  // "help" with nothing after it behaves like --help; with a command name it is handled below.
  if (name == "--help" || name == "-h" || (name == "help" && argc == 2)) {
    // Asked for, so the listing goes to standard output and the exit status is 0.
    PrintUsage(stdout);
    return client::ExitOk;
  }
  // Here argc is at least 3, since "help" alone was taken above, so argv[2] exists.
  if (name == "help") {
    const Command* command = FindCommand(argv[2]);
    // An unknown name is reported before extra arguments are: "zarvo help nope x" says unknown
    // command, "zarvo help list x" says how help is used.
    if (command == nullptr || argc > 3) {
      client::PrintError(command == nullptr ? std::string("unknown command \"") + argv[2] + "\""
                                            : "usage: zarvo help COMMAND");
      // Unlike an unknown command at the top level, the full usage is not printed here.
      return client::ExitUsage;
    }
    PrintHelp(*command);
    return client::ExitOk;
  }
  // From here on argv[1] must be one of the table's names.
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    // The name is quoted back exactly as typed, then the full listing follows on standard error.
    client::PrintError("unknown command \"" + name + "\"");
    PrintUsage(stderr);
    return client::ExitUsage;
  }
  // Any later argument equal to --help or -h prints the command's help, whatever its position,
  // before the command parses its options, arms test hooks or starts the host; "zarvo memo db
  // --subject -h" therefore shows help rather than creating a memo.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp(*command);
      return client::ExitOk;
    }
  }
  // Test support: the named platform operation waits for a signal when first called (or when
  // called the Nth time), or hangs (a run that never finishes, to be stopped by a second
  // interrupt).
  if (const char* pause = std::getenv("ZARVO_TEST_PAUSE"))
    ArmTestStall(pause, /*forever=*/false);
  // Independent of ZARVO_TEST_PAUSE: both may be set, each arming its own operation.
  if (const char* stall = std::getenv("ZARVO_TEST_STALL"))
    ArmTestStall(stall, /*forever=*/true);
  // Test support: the Nth platform call that the filters make fails (counted from when export
  // or import hands control to the filter, across all the files of an import); the last line
  // says whether the run reached it, and which operation it was.
  int failCall = 0;
  // A value that is no number gives 0, which arms no failure.
  if (const char* nth = std::getenv("ZARVO_TEST_FAIL_CALL"))
    failCall = std::atoi(nth);
  // Called even with 0, so the filters' call counting is set up on every run before the command
  // starts.
  client::SetTestFailCall(failCall);
  // Started after option handling and test hooks, and before the command runs, so a command never
  // runs without the host but help and usage output never start it.
  client::StartHost(0);
  // Passes the arguments after the command name; the table's run function parses its own options.
  int status = command->run(argc - 2, argv + 2);
  // Only a run that armed a failing call reports on it; the report comes after the command has
  // finished, so it is the last line on standard error.
  if (failCall > 0) {
    std::string operation;
    // Also fills in which operation the failing call was, used in the message below.
    if (fault::NthCallFailed(&operation))
      std::fprintf(stderr, "zarvo: test: call %d failed (%s)\n", failCall, operation.c_str());
    else
      std::fprintf(stderr, "zarvo: test: call %d not reached\n", failCall);
  }
  // The command's status is returned unchanged; the test report above never alters it.
  return status;
}
