/*
 * Tests the run records on a fresh database file: records put, put again, deleted and changed
 * together are listed per collection oldest first, an immutable connection reads but refuses
 * writes, and tables an older client wrote are read in place and then moved into the records by
 * the first write. ListOf turns a listing into name and value pairs and fails the test when List
 * fails. Each test makes its own temporary database.
 */
#include "platform/nnotes/run_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/notes_test_util.h"
#include "platform/nnotes/status.h"
#include "platform/testing/older_client_records.h"
#include "platform/testing/temp_dir.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// The listing as name and value pairs in List's order; a failing List fails the test with
// LastError's text.
Records ListOf(nnotes::RunRecords* records, const std::string& collection) {
  std::vector<nnotes::RunRecord> listed;
  EXPECT_EQ(records->List(collection, &listed), 0) << records->LastError();
  Records pairs;
  for (const nnotes::RunRecord& record : listed)
    pairs.emplace_back(record.name, record.value);
  return pairs;
}

TEST(RunRecordsTest, CollectionsAreListedOldestFirstAndChangedTogether) {
  testhost::TempDir dir;
  std::string path = dir.File("mail.db");
  ASSERT_EQ(nnotes::CreateDatabase(path), 0);
  {
    nnotes::RunRecords records(path, nnotes::RunRecords::Access::ReadWrite);
    EXPECT_EQ(ListOf(&records, "a"), Records{});  // nothing was ever recorded

    ASSERT_EQ(records.Put("a", "one", "1"), 0);
    ASSERT_EQ(records.Put("a", "two", "2"), 0);
    ASSERT_EQ(records.Put("b", "one", "other collection"), 0);
    ASSERT_EQ(records.Put("a", "one", "again"), 0);  // put again: now the newest
    // INSERT OR REPLACE deletes the row and inserts it with a new ID, and listing goes by ID, so
    // "one" now follows "two".
    EXPECT_EQ(ListOf(&records, "a"), (Records{{"two", "2"}, {"one", "again"}}));
    EXPECT_EQ(ListOf(&records, "b"), (Records{{"one", "other collection"}}));

    // Each change is collection, name, value, remove: deleting "two" and adding "three" commit in
    // one transaction.
    ASSERT_EQ(records.Apply({{"a", "two", "", true}, {"b", "three", "3", false}}), 0);
    // A delete that matches no row still succeeds.
    ASSERT_EQ(records.Delete("a", "absent"), 0);
    EXPECT_EQ(ListOf(&records, "a"), (Records{{"one", "again"}}));
    EXPECT_EQ(ListOf(&records, "b"), (Records{{"one", "other collection"}, {"three", "3"}}));
  }
  // Once they are closed, a connection that only reads sees the same and writes nothing; the
  // notes are untouched.
  nnotes::RunRecords reader(path, nnotes::RunRecords::Access::Immutable);
  EXPECT_EQ(ListOf(&reader, "b"), (Records{{"one", "other collection"}, {"three", "3"}}));
  // An immutable connection opens read-only, so PrepareToWrite returns ErrReadOnly before any
  // transaction; the listing after it shows nothing was added.
  EXPECT_EQ(reader.Put("b", "four", "4"), nnotes::ErrReadOnly);
  EXPECT_EQ(ListOf(&reader, "b").size(), 2u);
  DBHANDLE database = 0;
  ASSERT_EQ(nnotes::OpenDatabase(path, &database), 0);
  EXPECT_EQ(nnotes::CheckDatabase(database), "ok");
  nnotes::CloseDatabase(database);
}

TEST(RunRecordsTest, AnOlderClientsTablesAreReadAndMovedOnTheFirstWrite) {
  testhost::TempDir dir;
  std::string path = dir.File("mail.db");
  ASSERT_EQ(nnotes::CreateDatabase(path), 0);
  ASSERT_EQ(
      testhost::WriteOlderClientRecords(
          path,
          "INSERT INTO client_exports VALUES('/out', 2310, '/out/b.msg', '2026-01-02 00:00:00'),"
          "('/out', 2306, '/out/a.msg', '2026-01-01 00:00:00'),"
          "('/elsewhere', 2302, '/elsewhere/c.msg', '2026-01-01 00:00:00');"
          "INSERT INTO client_export_pending VALUES('/out', '/out/d.msg', 2314, 4242);"
          "INSERT INTO client_imports VALUES(8198, '/in/x.msg', 10, 20, 'ab12', 2318, 1, "
          "'2026-01-01 00:00:00');"),
      "");
  // Names join note and file with a space; the rows are ordered by time, so a.msg lists before
  // b.msg although it was inserted after.
  const Records exports = {{"2306 /out/a.msg", ""}, {"2310 /out/b.msg", ""}};
  const Records pending = {{"/out/d.msg", "2314 4242"}};
  // The value joins size, mtime, note, filed and sha256 in that order.
  const Records imports = {{"/in/x.msg", "10 20 2318 1 ab12"}};

  // Read as they are where nothing may be written.
  nnotes::RunRecords reader(path, nnotes::RunRecords::Access::Immutable);
  EXPECT_EQ(ListOf(&reader, "export /out"), exports);
  EXPECT_EQ(ListOf(&reader, "export-pending /out"), pending);
  EXPECT_EQ(ListOf(&reader, "import 8198"), imports);

  // The first write moves them, older than what it writes; the old tables are gone.
  nnotes::RunRecords records(path, nnotes::RunRecords::Access::ReadWrite);
  // The older rows are moved in the transaction that makes the table, before this put, so they get
  // smaller IDs and list before e.msg.
  ASSERT_EQ(records.Put("export /out", "2322 /out/e.msg", ""), 0) << records.LastError();
  Records more = exports;
  more.emplace_back("2322 /out/e.msg", "");
  EXPECT_EQ(ListOf(&records, "export /out"), more);
  // The move takes every collection, not only the one written.
  EXPECT_EQ(ListOf(&records, "export /elsewhere"), (Records{{"2302 /elsewhere/c.msg", ""}}));
  EXPECT_EQ(ListOf(&records, "export-pending /out"), pending);
  EXPECT_EQ(ListOf(&records, "import 8198"), imports);
  // Each older table is dropped once its rows are copied.
  EXPECT_EQ(nnotes_test::CountIn(path,
                                 "SELECT count(*) FROM sqlite_master WHERE name IN "
                                 "('client_exports', 'client_export_pending', 'client_imports')"),
            0);
}

}  // namespace
