/*
 * Creates a new database through the admin URI and returns the base URI with the new name put in
 * place of the old one. The result is empty unless both environment variables are set, and the
 * created database is not dropped here.
 */
#include "support/postgres_database.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quillmere::test {

std::optional<std::string> fresh_postgres_database() {
  const char* base = std::getenv("QUILLMERE_TEST_POSTGRES");
  const char* admin = std::getenv("QUILLMERE_TEST_POSTGRES_ADMIN");
  if (base == nullptr || admin == nullptr) return std::nullopt;
  // The process id keeps parallel test processes apart and the counter separates calls within one
  // process: in process 812 the first two names are test_812_0 and test_812_1.
  static std::atomic<int> made = 0;
  const std::string name =
      "test_" + std::to_string(::getpid()) + "_" + std::to_string(made.fetch_add(1));

  const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(admin), &PQfinish);
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("cannot reach the test server: ") +
                             PQerrorMessage(connection.get()));
  }
  const std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexec(connection.get(), ("CREATE DATABASE " + name).c_str()), &PQclear);
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    throw std::runtime_error(std::string("cannot make a test database: ") +
                             PQerrorMessage(connection.get()));
  }
  // The base URI names the database "quillmere": the same server and user, another database.
  std::string uri = base;
  // Matching the slashes and the question mark too confines the replacement to the database part,
  // so ///quillmere?x=1 becomes ///test_812_0?x=1.
  const std::string from = "///quillmere?";
  const std::size_t at = uri.find(from);
  if (at == std::string::npos) throw std::runtime_error("unexpected test URI " + uri);
  uri.replace(at, from.size(), "///" + name + "?");
  return uri;
}

}  // namespace quillmere::test
