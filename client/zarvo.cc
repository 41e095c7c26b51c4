// zarvo: the stand-in Notes client. It keeps mail databases, loads mail into them, shows
// their documents and log, and runs the export and import filters the way the Notes client
// does.

#include <cstdio>
#include <cstring>
#include <string>

#include "client/client_host.h"
#include "client/commands.h"
#include "platform/common/allocator_tuning.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;
  const char* help;
};

const Command Commands[] = {
    {"new", client::CommandNew, "zarvo new DB",
     "Create an empty mail database file with the folders Inbox, Sent and Drafts."},
    {"add", client::CommandAdd, "zarvo add DB [--folder F] [--mbox] FILE...",
     "Store each RFC 822 message (.eml; with --mbox each message of an mbox file) as a MIME\n"
     "mail document in folder F (default Inbox); print each new note ID on its own line.\n"
     "A database that may not be written is refused (exit status 1)."},
    {"memo", client::CommandMemo,
     "zarvo memo DB [--folder F] --subject S --from ADDR --to ADDR [--to ADDR]...\n"
     "           [--cc ADDR]... [--bcc ADDR]... [--body FILE] [--attach FILE]...\n"
     "           [--form FORM] [--date RFC822-DATE]",
     "Create a rich-text (not MIME) mail document, as written in the client, and print its\n"
     "note ID. --form defaults to Memo; --form \"\" leaves the Form item out. In the body\n"
     "file, blank lines separate paragraphs, *bold*, _italic_ and `code` mark styles, and\n"
     "URLs become links. A database that may not be written is refused (exit status 1)."},
    {"list", client::CommandList, "zarvo list DB [--folder F]",
     "One line per document, tab-separated: note ID, form, subject."},
    {"show", client::CommandShow, "zarvo show DB ID [--mime]",
     "A document's items; with --mime its whole MIME text as the exporter reads it."},
    {"folders", client::CommandFolders, "zarvo folders DB",
     "One line per folder, tab-separated: note ID, name, number of documents."},
    {"export", client::CommandExport,
     "zarvo export DB [--folder F] [--id ID]... --to DIR [--resume] [--quiet]\n"
     "             [--filters native|windows]",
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
     "and the likely cause: a full disk, no permission, a file held by another program).\n"
     "Notes skipped for their form (calendar entries and the like) are not failures.\n"
     "Ctrl-C (SIGINT, SIGTERM) stops after the current note with exit status 130; the\n"
     "message files written stay, and --resume exports the rest.\n"
     "\n"
     "--filters windows runs the shipped 32-bit Windows DLL (zarvoexport.dll) on the\n"
     "client's built-in x86 emulator instead of the native library (--filters native, the\n"
     "default); both write the same files and log lines."},
    {"import", client::CommandImport,
     "zarvo import DB [--folder F [--create-folder]] [--resume] [--quiet]\n"
     "             [--filters native|windows] FILE|FOLDER...",
     "Run the importer once per Outlook message file: each becomes a new mail document in\n"
     "folder F (default Inbox; --create-folder makes F when it does not exist). A FOLDER\n"
     "stands for every .msg file under it, recursively, in name order. Files that cannot be\n"
     "message files are refused before the importer sees them, each with its cause: a\n"
     "missing or empty file, internet mail (an .eml or mbox file, by its content: use\n"
     "`zarvo add`). --quiet shows only the failures and the summary.\n"
     "\n"
     "Each imported file is recorded in the database, per folder: its path, size, time and\n"
     "SHA-256, and the note ID of its document. --resume leaves out the files an earlier run\n"
     "imported into F (the same file: path, size, time and content all match, and its\n"
     "document still in F); a run without it imports them again, after saying how many.\n"
     "\n"
     "Exit status 1 when a file was not imported (the summary says how many), or when the\n"
     "database may not be written. A full disk under the database stops the run at the\n"
     "first file that does not fit (exit status 1): nothing is left outside a folder, and\n"
     "--resume imports the rest once there is space. Ctrl-C (SIGINT, SIGTERM) stops after\n"
     "the current file with exit status 130.\n"
     "\n"
     "--filters windows runs the shipped 32-bit Windows DLL (zarvoimport.dll) on the\n"
     "client's built-in x86 emulator instead of the native library (--filters native, the\n"
     "default)."},
    {"log", client::CommandLog, "zarvo log DB",
     "The log, oldest first: \"YYYY-MM-DD HH:MM:SS\", two blanks, the line."},
};

void PrintHelp(const Command& command) {
  std::printf("usage: %s\n\n%s\n", command.usage, command.help);
}

const Command* FindCommand(const std::string& name) {
  for (const Command& command : Commands) {
    if (name == command.name)
      return &command;
  }
  return nullptr;
}

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "zarvo: mail between Notes mail databases and Outlook message files\n\n"
               "usage:\n");
  for (const Command& command : Commands)
    std::fprintf(out, "  %s\n", command.usage);
  std::fprintf(out,
               "  zarvo help COMMAND\n"
               "  zarvo --version\n"
               "\n'zarvo help COMMAND' (or 'zarvo COMMAND --help') describes one command.\n"
               "Exit status: 0 done; 1 something failed (said on standard error); 2 usage error\n"
               "or a database that cannot be opened; 130 export or import stopped by Ctrl-C.\n"
               "list, show, folders, log and export also read a database that may not be\n"
               "written (a read-only file or file system); add, memo and import refuse it.\n");
}

}  // namespace

int main(int argc, char** argv) {
  allocator::KeepFreedMemoryForReuse();
  if (argc < 2) {
    PrintUsage(stderr);
    return client::ExitUsage;
  }
  std::string name = argv[1];
  if (name == "--version" || name == "-V") {
    std::printf("zarvo %s\n", ZARVO_VERSION);
    return client::ExitOk;
  }
  if (name == "--help" || name == "-h" || (name == "help" && argc == 2)) {
    PrintUsage(stdout);
    return client::ExitOk;
  }
  if (name == "help") {
    const Command* command = FindCommand(argv[2]);
    if (command == nullptr || argc > 3) {
      client::PrintError(command == nullptr ? std::string("unknown command \"") + argv[2] + "\""
                                            : "usage: zarvo help COMMAND");
      return client::ExitUsage;
    }
    PrintHelp(*command);
    return client::ExitOk;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    client::PrintError("unknown command \"" + name + "\"");
    PrintUsage(stderr);
    return client::ExitUsage;
  }
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp(*command);
      return client::ExitOk;
    }
  }
  client::StartHost(0);
  return command->run(argc - 2, argv + 2);
}
