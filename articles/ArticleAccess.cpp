/*
 * Builds the two SQL pieces as a pair: the condition names the alias ArticleTypeInfo, so a query
 * that uses it must also carry the join.
 */
#include "articles/ArticleAccess.h"

#include "session/MainModule.h"
#include "session/SystemCodes.h"

namespace tavrin {

std::string ArticleTypeJoin() { return CodeLookup(7, "Articles.TypeId", "ArticleTypeInfo"); }

sql::Condition ArticleReadable(const TUniMainModule& module) {
    if (module.IsAdmin()) return {};
    // find_in_set compares whole list items: department 2 is not found in "12,3".
    return sql::Condition("find_in_set(:ArticleDepartmentId,ArticleTypeInfo.Note)",
                          {{"ArticleDepartmentId", std::to_string(module.DepartmentId)}});
}

}  // namespace tavrin
