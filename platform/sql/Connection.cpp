#include "platform/sql/Connection.h"

#include "platform/sql/Statement.h"

#include <mysql.h>

#include <mysqld_error.h>
#include <errmsg.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace tavrin::sql {
namespace {

[[noreturn]] void ThrowFrom(MYSQL* handle) {
    throw Error(mysql_error(handle), mysql_errno(handle), mysql_sqlstate(handle));
}

// The process's connections counted against its budget.
struct ConnectionBudget {
    std::mutex mutex;
    std::condition_variable freed;
    size_t limit = 0;  // 0: none
    size_t open = 0;
    std::chrono::milliseconds wait{std::chrono::seconds(3)};

    bool Take() {
        std::unique_lock lock(mutex);
        if (!freed.wait_for(lock, wait, [this] { return limit == 0 || open < limit; })) return false;
        ++open;
        return true;
    }
    void Give() {
        {
            std::lock_guard lock(mutex);
            if (open > 0) --open;
        }
        freed.notify_one();
    }
};

ConnectionBudget& TheBudget() {
    static ConnectionBudget budget;
    return budget;
}

}  // namespace

void Connection::SetBudget(size_t connections, std::chrono::milliseconds wait) {
    ConnectionBudget& b = TheBudget();
    {
        std::lock_guard lock(b.mutex);
        b.limit = connections;
        b.wait = wait;
    }
    b.freed.notify_all();
}

size_t Connection::Budget() noexcept {
    ConnectionBudget& b = TheBudget();
    std::lock_guard lock(b.mutex);
    return b.limit;
}

size_t Connection::OpenCount() noexcept {
    ConnectionBudget& b = TheBudget();
    std::lock_guard lock(b.mutex);
    return b.open;
}

Connection::Connection() = default;

Connection::~Connection() {
    Close();
}

void Connection::Connect(const ConnectionSettings& settings) {
    // The client library's global set-up is not thread-safe: do it once.
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mysql_library_init(0, nullptr, nullptr); });
    Close();
    settings_ = settings;
    MYSQL* h = mysql_init(nullptr);
    if (!h) throw Error("out of memory creating the database connection");
    unsigned timeout = settings.connectTimeoutSeconds > 0 ? static_cast<unsigned>(settings.connectTimeoutSeconds) : 5;
    my_bool off = 0;
    unsigned int noLocalInfile = 0;
    mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(h, MYSQL_OPT_RECONNECT, &off);
    mysql_optionsv(h, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
    // Reading a text column of a prepared statement reports truncation so
    // that long values are fetched whole.
    my_bool report = 1;
    mysql_optionsv(h, MYSQL_REPORT_DATA_TRUNCATION, &report);
    const char* db = settings.database.empty() ? nullptr : settings.database.c_str();
    unsigned port = settings.port > 0 ? static_cast<unsigned>(settings.port) : 3306;
    if (!TheBudget().Take()) {
        mysql_close(h);
        throw Error("Too many connections (this server's database connection budget is used up)", ER_CON_COUNT_ERROR,
                    "08004");
    }
    if (!mysql_real_connect(h, settings.host.c_str(), settings.user.c_str(), settings.password.c_str(), db, port,
                            nullptr, 0)) {
        Error e(mysql_error(h), mysql_errno(h), mysql_sqlstate(h));
        mysql_close(h);
        TheBudget().Give();
        throw e;
    }
    handle_ = h;
    inTransaction_ = false;
    transactionOver_ = TransactionOver::No;
    reopen_ = true;
    lastUsed_ = std::chrono::steady_clock::now();
}

void Connection::DropHandle() noexcept {
    if (handle_) {
        mysql_close(handle_);
        handle_ = nullptr;
        TheBudget().Give();
    }
}

void Connection::Close() noexcept {
    DropHandle();
    inTransaction_ = false;
    transactionOver_ = TransactionOver::No;
    reopen_ = false;
}

void Connection::Release() noexcept {
    if (!inTransaction_) DropHandle();
}

bool Connection::IsConnectionLost(unsigned errorCode) noexcept {
    switch (errorCode) {
        case CR_SERVER_GONE_ERROR:
        case CR_SERVER_LOST:
        case CR_SERVER_LOST_EXTENDED:
        case ER_CONNECTION_KILLED:
        case ER_SERVER_SHUTDOWN:
        case 4031:  // the server closed an idle connection (ER_CLIENT_INTERACTION_TIMEOUT)
            return true;
        default:
            return false;
    }
}

bool Connection::EndsTheTransaction(unsigned errorCode) noexcept {
    return errorCode == ER_LOCK_DEADLOCK;
}

void Connection::RolledBackByServer() noexcept {
    if (inTransaction_ && transactionOver_ == TransactionOver::No) transactionOver_ = TransactionOver::RolledBack;
}

Error Connection::TransactionOverError() const {
    if (transactionOver_ == TransactionOver::Lost)
        return Error("the database connection was lost during the transaction", CR_SERVER_LOST);
    return Error("the server rolled the transaction back (deadlock or conflicting write)", ER_LOCK_DEADLOCK);
}

void Connection::Lost() noexcept {
    DropHandle();
    if (inTransaction_) transactionOver_ = TransactionOver::Lost;
}

// Only outside a transaction: one whose connection was lost fails in
// Handle() before it gets here.
void Connection::Reopen() {
    const ConnectionSettings settings = settings_;
    try {
        Connect(settings);
    } catch (...) {
        // The server is not back yet (or a balancer has not yet moved to
        // another one): a later statement tries again.
        reopen_ = true;
        throw;
    }
}

MYSQL* Connection::Handle() {
    if (transactionOver_ != TransactionOver::No) throw TransactionOverError();
    if (!handle_) {
        if (!reopen_) throw Error("the database connection is not open");
        Reopen();
    } else if (!inTransaction_ && std::chrono::steady_clock::now() - lastUsed_ > std::chrono::seconds(5)) {
        // A connection quiet for a while may have been closed by a server
        // restart: find out before a statement is sent on it.
        if (mysql_ping(handle_) != 0) {
            DropHandle();
            Reopen();
        }
    }
    lastUsed_ = std::chrono::steady_clock::now();
    return handle_;
}

void Connection::SimpleQuery(const char* text) {
    MYSQL* h = Handle();
    CountStatement();
    if (mysql_query(h, text) != 0) {
        if (!IsConnectionLost(mysql_errno(h)) || inTransaction_) ThrowFrom(h);
        // Nothing ran yet: once more on a new connection.
        Lost();
        h = Handle();
        if (mysql_query(h, text) != 0) ThrowFrom(h);
    }
    // Drain whatever the statement returned.
    do {
        if (MYSQL_RES* r = mysql_store_result(h)) mysql_free_result(r);
    } while (mysql_more_results(h) && mysql_next_result(h) == 0);
}

int64_t Connection::Execute(const std::string& sql, const Params& params) {
    return RunStatement(*this, sql, params, nullptr);
}

int64_t Connection::LastInsertId() {
    MYSQL* h = Handle();
    CountStatement();
    if (mysql_query(h, "select LAST_INSERT_ID()") != 0) ThrowFrom(h);
    MYSQL_RES* r = mysql_store_result(h);
    if (!r) ThrowFrom(h);
    int64_t id = 0;
    if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) id = std::strtoll(row[0], nullptr, 10);
    mysql_free_result(r);
    return id;
}

void Connection::StartTransaction() {
    if (inTransaction_) throw Error("a transaction is already active on this connection");
    transactionOver_ = TransactionOver::No;
    SimpleQuery("START TRANSACTION");
    inTransaction_ = true;
}

void Connection::Commit() {
    if (transactionOver_ != TransactionOver::No) {
        // Nothing of the transaction is left on the server to commit.
        const Error e = TransactionOverError();
        inTransaction_ = false;
        transactionOver_ = TransactionOver::No;
        throw e;
    }
    MYSQL* h = Handle();
    inTransaction_ = false;
    CountStatement();
    if (mysql_commit(h) != 0) {
        // A commit refused by certification on a cluster (error 1213) has
        // been rolled back already; the rollback is for any other refusal.
        Error e(mysql_error(h), mysql_errno(h), mysql_sqlstate(h));
        mysql_rollback(h);
        throw e;
    }
}

void Connection::Rollback() {
    inTransaction_ = false;
    const bool connectionGone = transactionOver_ == TransactionOver::Lost || !handle_;
    transactionOver_ = TransactionOver::No;
    // The server dropped the transaction with the connection.
    if (connectionGone) return;
    if (mysql_rollback(handle_) != 0) {
        if (IsConnectionLost(mysql_errno(handle_))) {
            Lost();
            return;
        }
        ThrowFrom(handle_);
    }
}

}  // namespace tavrin::sql
