#pragma once
// The session's connection to the MySQL-compatible server (MariaDB
// Connector/C). One connection per session; not shared between threads.
#include "platform/sql/Value.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

struct st_mysql;

namespace tavrin::sql {

// Every failure of the data layer: the server's or the client library's
// message, its error number (0 for errors of our own) and SQLSTATE.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, unsigned code = 0, std::string sqlState = {})
        : std::runtime_error(message), code_(code), sqlState_(std::move(sqlState)) {}
    unsigned Code() const noexcept { return code_; }
    const std::string& SqlState() const noexcept { return sqlState_; }

private:
    unsigned code_;
    std::string sqlState_;
};

struct ConnectionSettings {
    std::string host = "127.0.0.1";
    int port = 3306;
    std::string user;
    std::string password;
    std::string database;
    int connectTimeoutSeconds = 5;
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects with utf8mb4, no automatic reconnect, no LOCAL INFILE and no
    // multi-statements. Closes an open connection first. Throws Error with
    // the server's message ("Can't connect to server on ...", "Access
    // denied ...").
    //
    // The process opens at most the budget's number of connections at once
    // (SetBudget); beyond it Connect waits a little for one to close, then
    // fails with the server's own "Too many connections" error (1040).
    void Connect(const ConnectionSettings& settings);

    // Connections this process keeps open at most (0: no limit), and how
    // long a Connect beyond them waits for one to close. Keep it below the
    // database's max_connections, so that its administrators still get in.
    static void SetBudget(size_t connections, std::chrono::milliseconds wait = std::chrono::seconds(3));
    static size_t Budget() noexcept;
    // Connections of this process open now.
    static size_t OpenCount() noexcept;
    void Close() noexcept;
    // Connected, or released and opened again by the next statement.
    bool IsOpen() const noexcept { return handle_ != nullptr || reopen_; }
    // Gives the server connection back while nothing needs it (no open
    // transaction); the next statement connects again with the same
    // settings.
    void Release() noexcept;

    // A lost connection (server restarted, connection killed) is opened
    // again by the next statement. A read that finds the connection lost is
    // sent once more on the new one; any other statement fails, and inside
    // a transaction every statement and the commit fail until the
    // transaction is rolled back, so nothing of it is half-written.
    static bool IsConnectionLost(unsigned errorCode) noexcept;
    // Called by the data layer when a statement found the connection lost.
    void Lost() noexcept;
    // A deadlock, or on a cluster another node's write that won, makes the
    // server roll back the whole open transaction; statements sent after it
    // would run on their own and be kept. So from then on every statement
    // and the commit fail until the transaction is rolled back here too.
    static bool EndsTheTransaction(unsigned errorCode) noexcept;
    // Called by the data layer when a statement failed with such an error.
    void RolledBackByServer() noexcept;
    const ConnectionSettings& Settings() const noexcept { return settings_; }

    // Runs one statement that returns no rows (any rows it returns are
    // discarded) and gives the number of affected rows. Markers ":Name" are
    // bound from `params` as prepared-statement parameters; a statement
    // without markers is sent as it is. Throws Error.
    int64_t Execute(const std::string& sql, const Params& params = {});

    // LAST_INSERT_ID() of this connection, asked from the server.
    int64_t LastInsertId();

    // Transactions; prefer the scoped Transaction object.
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const noexcept { return inTransaction_; }

    // The client library's handle, for the data layer's own classes.
    // Throws Error when the connection is not open.
    st_mysql* Handle();

    // Statements sent on this connection so far (each try of one counts):
    // what a screen costs the database, for tests and benchmarks.
    uint64_t StatementCount() const noexcept { return statements_; }
    // Called by the data layer for every statement it sends.
    void CountStatement() noexcept { ++statements_; }

private:
    // Why the open transaction is over before its commit or rollback.
    enum class TransactionOver : unsigned char { No, Lost, RolledBack };

    void SimpleQuery(const char* text);
    void DropHandle() noexcept;
    void Reopen();
    Error TransactionOverError() const;

    st_mysql* handle_ = nullptr;
    ConnectionSettings settings_;
    bool inTransaction_ = false;
    bool reopen_ = false;  // connected once and not closed: may connect again
    TransactionOver transactionOver_ = TransactionOver::No;
    std::chrono::steady_clock::time_point lastUsed_{};
    uint64_t statements_ = 0;
};

}  // namespace tavrin::sql
