/*
 * Passes the text to MD5Hex and returns its result unchanged.
 */
#include "shell/MD5.h"

#include "platform/base/Crypto.h"

namespace tavrin {

std::string TMD5::MD5(std::string_view text) { return MD5Hex(text); }

}  // namespace tavrin
