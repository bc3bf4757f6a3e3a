// A fresh, empty PostgreSQL database on the server that tests/support/with-postgres started, so
// that each test case starts from nothing while the cases share one server.
//
//   const auto uri = quillmere::test::fresh_postgres_database();  // none outside with-postgres
//   if (!uri) GTEST_SKIP() << "not run under with-postgres";
#pragma once

#include <optional>
#include <string>

namespace quillmere::test {

// A postgresql:// URI of a database made for the caller; none when QUILLMERE_TEST_POSTGRES is
// not set. Throws std::runtime_error when the server refuses to make one.
std::optional<std::string> fresh_postgres_database();

}  // namespace quillmere::test
