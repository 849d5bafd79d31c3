/*
 * Runs one SQL text with named parameters, either into an in-memory dataset or just for its
 * affected row count. SetSQL clears the parameters, so they must be set after it; Open and ExecSQL
 * both close the previous result first.
 */
#include "platform/sql/Query.h"

#include "platform/sql/Statement.h"

#include <algorithm>
#include <cctype>

namespace tavrin::sql {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

Query::Query(Connection& connection) : connection_(&connection) {}

void Query::SetSQL(std::string sql) {
    Close();
    sql_ = std::move(sql);
    params_.clear();
}

// Finds or creates: ":Id" and "id" reach the same entry, and an unknown name is added with a
// default Value.
Value& Query::Param(std::string_view name) {
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    for (auto& [n, v] : params_)
        if (EqualNoCase(n, name)) return v;
    params_.emplace_back(std::string(name), Value());
    return params_.back().second;
}

void Query::SetParams(const Params& params) {
    for (const auto& [n, v] : params) Param(n) = v;
}

void Query::Open() {
    Close();
    try {
        data_.DisableControls();
        rowsAffected_ = RunStatement(*connection_, sql_, params_, &data_);
        data_.EnableControls();
    } catch (...) {
        // Balances DisableControls, which nests, on the failure path; Close then drops anything
        // loaded before the exception.
        data_.EnableControls();
        data_.Close();
        throw;
    }
    data_.First();
}

int64_t Query::ExecSQL() {
    Close();
    rowsAffected_ = RunStatement(*connection_, sql_, params_, nullptr);
    return rowsAffected_;
}

void Query::Close() {
    if (data_.Active()) data_.Close();
}

}  // namespace tavrin::sql
