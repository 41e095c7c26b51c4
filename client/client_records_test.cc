// Tests of the client's export and import records as an older client left them: tables of
// its own in the database file, which the Notes library's run records read and take over.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/export_records.h"
#include "client/import_records.h"
#include "client/run_zarvo.h"
#include "platform/testing/older_client_records.h"
#include "platform/testing/temp_dir.h"

namespace {

// The older client's rows are written into the database file as raw SQL, then read through
// ExportRecords and ImportRecords before and after each of them first writes, so the test shows
// the older rows survive that write unchanged.
TEST(ClientRecordsTest, AnOlderClientsRecordsAreReadAndKeptByTheFirstWrite) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(client::RunZarvo({"new", db}).exitStatus, 0);
  std::string kept = dir.Write("kept.msg", "x");
  std::string removed = dir.File("removed.msg");
  std::string underWay = dir.File("under way.msg");
  std::string imported = dir.Write("in.msg", "y");
  std::string folder = "'" + dir.Path() + "'";
  // The rows are two exports for the folder (2306 with removed.msg, never written, and 2302 with
  // kept.msg), one pending export by process 4242, and one filed import of in.msg as note 2314; an
  // empty result means the SQL ran.
  ASSERT_EQ(testhost::WriteOlderClientRecords(
                db, std::string() + "INSERT INTO client_exports VALUES(" + folder + ", 2306, '" +
                        removed + "', '2026-01-02 00:00:00'), (" + folder + ", 2302, '" + kept +
                        "', '2026-01-01 00:00:00');" + "INSERT INTO client_export_pending VALUES(" +
                        folder + ", '" + underWay + "', 2310, 4242);" +
                        "INSERT INTO client_imports VALUES(8198, '" + imported +
                        "', 1, 2, 'ab12', 2314, 1, '2026-01-01 00:00:00');"),
            "");

  client::ExportRecords exports(db, dir.Path());
  client::ImportRecords imports(db, 8198);
  std::string error;
  // Checks what the records say, before and after the first write.
  auto expectOlderRecords = [&] {
    std::set<NOTEID> ids;
    ASSERT_TRUE(exports.ExportedNotes(&ids, &error)) << error;
    // RecordedFiles still lists 2306 below, so ExportedNotes leaves out a recorded note whose
    // file, removed.msg, is not on disk.
    EXPECT_TRUE(ids.count(2302) == 1 && ids.count(2306) == 0);
    std::vector<client::ExportRecords::Exported> files;
    ASSERT_TRUE(exports.RecordedFiles(&files, &error)) << error;
    ASSERT_GE(files.size(), 2u);
    // Files come back as 2302 then 2306, the reverse of the order their rows were inserted.
    EXPECT_EQ(files[0].id, 2302u);
    EXPECT_EQ(files[0].file, kept);
    EXPECT_EQ(files[1].id, 2306u);
    EXPECT_EQ(files[1].file, removed);
    std::vector<client::ExportRecords::Pending> pending;
    ASSERT_TRUE(exports.PendingNotes(&pending, &error)) << error;
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, 2310u);
    EXPECT_EQ(pending[0].file, underWay);
    // The process that had the export under way is kept as recorded.
    EXPECT_EQ(pending[0].process, 4242);
    std::map<std::string, client::ImportRecord> records;
    ASSERT_TRUE(imports.Read(&records, &error)) << error;
    ASSERT_EQ(records.count(imported), 1u);
    const client::ImportRecord& record = records[imported];
    EXPECT_EQ(record.file.size, 1);
    EXPECT_EQ(record.file.mtime, 2);
    EXPECT_EQ(record.file.sha256, "ab12");
    EXPECT_EQ(record.note, 2314u);
    EXPECT_TRUE(record.filed);
  };
  expectOlderRecords();

  std::string added = dir.Write("added.msg", "z");
  // This is the first write through ExportRecords, after which every older row must still read the
  // same.
  ASSERT_TRUE(exports.Record(2318, added, &error)) << error;
  expectOlderRecords();
  std::vector<client::ExportRecords::Exported> files;
  ASSERT_TRUE(exports.RecordedFiles(&files, &error)) << error;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2].id, 2318u);  // newer than what the older client recorded
  EXPECT_EQ(files[2].file, added);

  // The file is recorded with size 5 and mtime 6 and an empty hash.
  client::ImportedFile another{dir.Write("in2.msg", "w"), 5, 6, ""};
  ASSERT_TRUE(imports.Record(another, 2322, false, &error)) << error;
  std::map<std::string, client::ImportRecord> records;
  ASSERT_TRUE(imports.Read(&records, &error)) << error;
  // The two records are the older client's import and this one.
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(records[another.path].note, 2322u);
  EXPECT_FALSE(records[another.path].filed);
  EXPECT_EQ(records[another.path].file.sha256, "");  // a file recorded without its hash
  expectOlderRecords();
}

}  // namespace
