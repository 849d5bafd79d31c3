#pragma once
// Values bound as the parameters of a prepared statement. Internal.
#include "platform/sql/Value.h"

#include <mysql.h>

#include <cstdint>
#include <vector>

namespace tavrin::sql::detail {

// The bind array and the storage its entries point into; a text is not
// copied, so the values must outlive the statement's execution.
class ParamBinds {
public:
    explicit ParamBinds(size_t count) : binds_(count), lengths_(count), ints_(count), doubles_(count) {}

    // Parameter `k` from `v`; no value or a null one binds NULL.
    void Set(size_t k, const Value* v) {
        MYSQL_BIND& b = binds_[k];
        if (!v || v->IsNull()) {
            b.buffer_type = MYSQL_TYPE_NULL;
            return;
        }
        switch (v->GetKind()) {
            case Value::Kind::Int:
                ints_[k] = v->AsInt64();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints_[k];
                break;
            case Value::Kind::Double:
                doubles_[k] = v->AsDouble();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &doubles_[k];
                break;
            default: {
                const std::string_view t = v->TextView();
                lengths_[k] = t.size();
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = const_cast<char*>(t.data());
                b.buffer_length = t.size();
                b.length = &lengths_[k];
                break;
            }
        }
    }

    MYSQL_BIND* Data() noexcept { return binds_.data(); }

private:
    std::vector<MYSQL_BIND> binds_;  // value-initialised: every field zero
    std::vector<unsigned long> lengths_;
    std::vector<int64_t> ints_;
    std::vector<double> doubles_;
};

}  // namespace tavrin::sql::detail
