// Holds the write lock of an SQLite file the way another program would: opens the
// file given as the first argument, takes an exclusive lock (BEGIN EXCLUSIVE, waiting
// up to 10 s for it; with the second argument "immediate" only the write lock, so
// readers go on), prints "locked", then waits for a line (or end of input) on stdin,
// rolls back and prints "released".
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    sqlite3_busy_timeout(db, 10000);
    const bool immediate = argc > 2 && std::strcmp(argv[2], "immediate") == 0;
    // A write inside the immediate transaction, so that it truly holds the lock.
    const char* begin = immediate ? "BEGIN IMMEDIATE; CREATE TABLE HOLDER_WAS_HERE (A)" : "BEGIN EXCLUSIVE";
    if (sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "lock: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    char line[64];
    (void)std::fgets(line, sizeof line, stdin);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
