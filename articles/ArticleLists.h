#pragma once

namespace tavrin {

// The article list (template type 10). Call once at process start.
void RegisterArticleLists();

}  // namespace tavrin
