#pragma once
// Row filter expressions of DataSet::SetFilter.
//
// Accepted forms (keywords and field names in any letter case):
//   expression := term { "or" term }
//   term       := factor { "and" factor }
//   factor     := "not" factor | "(" expression ")" | comparison
//   comparison := operand op operand             op: = <> != < > <= >=
//               | operand ["not"] "like" operand   wildcards % and _
//               | operand "is" ["not"] "null"
//   operand    := FieldName | [Field Name] | number | 'text' | "text"
// Inside quotes a doubled quote stands for one quote.
//
// Evaluation follows the database's rules closely enough that a condition
// selects the same rows in memory as in SQL: a null operand makes any
// comparison or like false; two numbers (or a number and a text that reads
// as a number) compare numerically; texts compare and match ignoring ASCII
// letter case; dates compare as their text.
#include "platform/sql/DataSet.h"
#include "platform/sql/Value.h"

#include <memory>
#include <string_view>
#include <vector>

namespace tavrin::sql::filter {

struct Node;

// Parses an expression against the fields of a dataset. Throws Error for a
// syntax error or an unknown field.
std::shared_ptr<Node> Parse(std::string_view expression, const std::vector<FieldDef>& fields);

// Whether the row whose cells (in field order) start at `row` passes.
bool Evaluate(const Node& node, const Value* row);

// SQL-like pattern match (% any run, _ one character) ignoring ASCII case.
bool LikeMatch(std::string_view text, std::string_view pattern);

}  // namespace tavrin::sql::filter
