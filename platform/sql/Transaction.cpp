#include "platform/sql/Transaction.h"

namespace tavrin::sql {

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.StartTransaction();
    active_ = true;
}

Transaction::~Transaction() {
    Rollback();
}

void Transaction::Commit() {
    if (!active_) throw Error("the transaction is no longer active");
    active_ = false;
    connection_.Commit();
}

void Transaction::Rollback() noexcept {
    if (!active_) return;
    active_ = false;
    try {
        connection_.Rollback();
    } catch (...) {
        // The connection may be gone; the server rolls back on its own then.
    }
}

}  // namespace tavrin::sql
