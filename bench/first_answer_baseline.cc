// start_bench's baseline: what the sqlite3 shell does to answer `select 1;` — open a database, read one
// line of input, answer it — and nothing more. Usage: first_answer_baseline <database file>.

#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sqlite3* database = nullptr;
  if (sqlite3_open(argv[1], &database) != SQLITE_OK) return 1;
  char line[4096];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, "select 1;", -1, &statement, nullptr) != SQLITE_OK ||
      sqlite3_step(statement) != SQLITE_ROW) {
    return 1;
  }
  std::printf("%d\n", sqlite3_column_int(statement, 0));
  std::fflush(stdout);
  sqlite3_finalize(statement);
  sqlite3_close(database);
  return 0;
}
