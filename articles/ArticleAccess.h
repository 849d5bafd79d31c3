#pragma once
// Who reads which article: an article is readable by "admin", and by
// another user only when its type (a code of type 7) lists the user's
// department in its Note. Every read of articles and their comments joins
// the type and adds this condition, so that a forged event reaches nothing
// the list would not show.
#include "platform/sql/Condition.h"

#include <string>

namespace tavrin {

class TUniMainModule;

// "left join SystemCodeInfo ArticleTypeInfo on ..." for a query over Articles.
std::string ArticleTypeJoin();
// The condition over Articles joined with ArticleTypeJoin(); none for "admin".
sql::Condition ArticleReadable(const TUniMainModule& module);

}  // namespace tavrin
