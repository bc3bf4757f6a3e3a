/*
 * Copies a live SQLite store into one finished file. backup_sqlite opens the source and creates an
 * owner-only partial file, which copy fills through SQLite's backup interface and then checks.
 * Only a copy that passed and reached the disk is renamed over the destination; a failure before
 * that removes the partial file. The player count, or a message saying what failed, travels back
 * as the expected value.
 */
#include "store/backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "store/store.hpp"

namespace service {

namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, Closer>;

// A null handle means SQLite could not even allocate the connection, so there is no message to ask
// it for.
std::string why(sqlite3* db) {
  return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

bool sync_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// The first column of the first row of `sql`, or none.
std::optional<std::string> single(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> value;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    // The text belongs to the statement, so it is copied before the finalize below; NULL becomes
    // an empty string, distinct from none.
    value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(statement);
  return value;
}

std::expected<std::size_t, std::string> copy(sqlite3* source, const std::filesystem::path& into) {
  sqlite3* opened = nullptr;
  const int rc =
      sqlite3_open_v2(into.c_str(), &opened,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  // SQLite can hand back a handle even when opening fails, so it is owned before rc is looked at.
  Database target(opened);
  if (rc != SQLITE_OK)
    return std::unexpected("cannot create " + into.string() + ": " + why(opened));
  sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source, "main");
  if (backup == nullptr) {
    return std::unexpected("cannot start the backup: " + why(target.get()));
  }
  // All pages in one step: one read transaction, so the copy is one moment of the store. The
  // service's writers carry on meanwhile (WAL); a checkpoint that holds the lock is waited out.
  int step = SQLITE_OK;
  // At most 500 pauses of 10 ms, about five seconds of sleeping; if the lock is still held then,
  // step stays busy and is reported below.
  for (int tries = 0; tries < 500; ++tries) {
    step = sqlite3_backup_step(backup, -1);
    if (step != SQLITE_BUSY && step != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) {
    return std::unexpected(std::string("the backup failed: ") + sqlite3_errstr(step));
  }
  const auto check = single(target.get(), "PRAGMA integrity_check");
  // An empty optional also differs from "ok", so a check that could not run counts as a failure.
  if (check != "ok") {
    return std::unexpected("the copy fails its integrity check: " + check.value_or("no answer"));
  }
  const auto players = single(target.get(), "SELECT count(*) FROM players");
  if (!players) return std::unexpected("the copy holds no players table");
  return static_cast<std::size_t>(std::stoull(*players));
}

}  // namespace

std::expected<std::size_t, std::string> backup_sqlite(const std::filesystem::path& data,
                                                      const std::filesystem::path& given) {
  const std::filesystem::path file = sqlite_file(data);
  // NOFOLLOW refuses symbolic links, so links in the folder part are resolved first.
  const std::filesystem::path into = with_folder_resolved(given);
  sqlite3* opened = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  Database source(opened);
  if (rc != SQLITE_OK) return std::unexpected("cannot open " + file.string() + ": " + why(opened));
  sqlite3_busy_timeout(source.get(), 5000);

  // The copy holds password hashes: only its owner may read it, from the first byte on.
  const std::filesystem::path partial = into.string() + ".partial";
  std::error_code ignored;
  // A leftover from an interrupted run would make the O_EXCL below fail.
  std::filesystem::remove(partial, ignored);
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot create " + partial.string());
  ::close(fd);

  auto copied = copy(source.get(), partial);
  // copy has closed its connection by now; syncing before the rename keeps the final name from
  // pointing at unwritten data.
  if (copied && !sync_path(partial, O_RDONLY)) copied = std::unexpected("cannot sync the copy");
  if (!copied) {
    std::filesystem::remove(partial, ignored);
    return copied;
  }
  std::error_code error;
  std::filesystem::rename(partial, into, error);
  if (error) {
    std::filesystem::remove(partial, ignored);
    return std::unexpected("cannot move the copy to " + into.string() + ": " + error.message());
  }
  // A bare file name has an empty parent, which stands for the current folder.
  const std::filesystem::path folder = into.has_parent_path() ? into.parent_path() : ".";
  sync_path(folder, O_RDONLY | O_DIRECTORY);
  return copied;
}

}  // namespace service
