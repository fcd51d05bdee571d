/*
 * Declares the SQLite wrappers the stores use. A caller prepares a Statement from the Database and
 * binds values with bind or bindAll. It then either calls step in a loop, reading columns while it
 * returns true, or calls run. Both types own a SQLite handle that their destructor releases, so
 * copying is deleted.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>

namespace zsvc {

// One prepared statement; values bind by position starting at 1.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The comma fold binds the arguments left to right at positions 1, 2, 3 and so on; e.g.
    // bindAll(id, name) binds id at 1 and name at 2.
    template <typename... Values> Statement& bindAll(const Values&... values) {
        int index = 1;
        (bind(index++, values), ...);
        return *this;
    }
    Statement& bind(int index, int64_t value);
    // Forwarding overloads route int, std::string and const char* to the int64_t and string_view
    // versions, so such arguments aren't ambiguous.
    Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullopt_t);
    // An empty optional binds SQL NULL; otherwise the contained value is bound.
    template <typename T> Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, std::nullopt);
    }

    // True while a row is available.
    bool step();
    void run();
    int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// One connection shared by all request threads; callers hold `lock()` across
// the statements that must see a consistent state.
class Database {
public:
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Recursive, so code already holding the lock can call methods that take it again.
    std::unique_lock<std::recursive_mutex> lock() {
        return std::unique_lock<std::recursive_mutex>(m_mutex);
    }
    void exec(std::string_view sql);
    // Returned by value though Statement can't be copied or moved; C++17 guaranteed copy elision
    // makes this valid.
    Statement prepare(std::string_view sql) { return Statement(m_db, sql); }
    // Both report on the most recent statement on the shared connection, so they are meaningful
    // only while the caller holds lock().
    int64_t lastInsertId() const { return sqlite3_last_insert_rowid(m_db); }
    int changes() const { return sqlite3_changes(m_db); }

private:
    sqlite3* m_db = nullptr;
    std::recursive_mutex m_mutex;
};

} // namespace zsvc
