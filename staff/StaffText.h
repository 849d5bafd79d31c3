#pragma once
// Small helpers shared by the staff screens.

namespace tavrin {

// MySQL's ER_DUP_ENTRY: a unique key (a name, a login name) is taken.
inline constexpr unsigned kDuplicateKeyError = 1062;

}  // namespace tavrin
