#pragma once
// A fresh, empty database of either kind for one test. SQLite: a file in a temporary
// folder. PostgreSQL: a schema of its own in the cluster that postgres_cluster.sh started
// (CORVIDAC_TEST_POSTGRES); without that cluster the PostgreSQL cases are skipped.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>

#include "server/store.hpp"

namespace corvid::server::testing {

inline std::optional<std::string> postgres_base_url() {
  const char* url = std::getenv("CORVIDAC_TEST_POSTGRES");
  if (url == nullptr || *url == '\0') return std::nullopt;
  return std::string(url);
}

inline constexpr const char* SKIP_WITHOUT_POSTGRES =
    "no PostgreSQL cluster: run through tests/server/postgres_cluster.sh run";

class TestDatabase {
 public:
  explicit TestDatabase(std::string kind) : kind_(std::move(kind)) {
    static std::atomic<int> counter{0};
    const int number = counter++;
    if (kind_ == "sqlite") {
      folder_ = std::filesystem::temp_directory_path() / fmt::format("corvid-server-test-{}-{}", getpid(), number);
      std::filesystem::remove_all(folder_);
      std::filesystem::create_directories(folder_);
      url_ = "sqlite:" + (folder_ / "test.db").string();
      return;
    }
    auto base = postgres_base_url();
    if (!base) return;
    schema_ = fmt::format("test_{}_{}", getpid(), number);
    exec_postgres(*base, fmt::format("DROP SCHEMA IF EXISTS {0} CASCADE; CREATE SCHEMA {0}", schema_));
    base_ = *base;
    url_ = fmt::format("{}{}options=-csearch_path%3D{}", *base, base->find('?') == std::string::npos ? "?" : "&", schema_);
  }
  TestDatabase(const TestDatabase&) = delete;
  ~TestDatabase() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    if (!schema_.empty()) exec_postgres(base_, fmt::format("DROP SCHEMA IF EXISTS {} CASCADE", schema_));
  }

  bool available() const { return !url_.empty(); }
  const std::string& kind() const { return kind_; }
  const std::string& url() const { return url_; }
  std::filesystem::path sqlite_file() const { return folder_ / "test.db"; }

  // Runs statements straight on the database, beside the store (for states the store
  // never writes itself); the error text, empty on success.
  std::string exec(const std::string& sql) const { return run(sql).error; }

  // The first column of the first row a query gives (what the store keeps, looked at
  // from outside it); empty when there is no row or the query fails.
  std::string first_value(const std::string& sql) const { return run(sql).value; }

 private:
  struct Answer {
    std::string error;
    std::string value;  // the first row's first column, if any
  };

  Answer run(const std::string& sql) const {
    if (kind_ != "sqlite") return exec_postgres(base_, fmt::format("SET search_path TO {}; {}", schema_, sql));
    sqlite3* db = nullptr;
    sqlite3_open(sqlite_file().c_str(), &db);
    Answer answer;
    std::optional<std::string> first;
    char* message = nullptr;
    const int done = sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
          auto& kept = *static_cast<std::optional<std::string>*>(out);
          if (!kept && columns > 0) kept = values[0] != nullptr ? values[0] : "";
          return 0;
        },
        &first, &message);
    if (done != SQLITE_OK) answer.error = message != nullptr ? message : "error";
    answer.value = first.value_or("");
    sqlite3_free(message);
    sqlite3_close(db);
    return answer;
  }

  static Answer exec_postgres(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    Answer answer;
    if (PQstatus(conn) != CONNECTION_OK) {
      answer.error = PQerrorMessage(conn);
    } else {
      PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
      PGresult* result = PQexec(conn, sql.c_str());
      const auto status = PQresultStatus(result);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) answer.error = PQresultErrorMessage(result);
      if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0)
        answer.value = PQgetvalue(result, 0, 0);
      PQclear(result);
    }
    PQfinish(conn);
    return answer;
  }

  std::string kind_;
  std::filesystem::path folder_;
  std::string schema_;
  std::string base_;
  std::string url_;
};

}  // namespace corvid::server::testing
