#pragma once
// A scoped transaction: started by the constructor, committed only by
// Commit(), rolled back when the object leaves scope uncommitted (also by an
// exception). Transactions do not nest: starting one while the connection
// is already in a transaction throws Error.
#include "platform/sql/Connection.h"

namespace tavrin::sql {

class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Throws Error when the server refuses; the transaction is then over
    // (rolled back).
    void Commit();
    // Rolls back now; errors are swallowed.
    void Rollback() noexcept;
    bool Active() const noexcept { return active_; }

private:
    Connection& connection_;
    bool active_ = false;
};

}  // namespace tavrin::sql
