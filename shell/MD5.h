#pragma once
// Password digests: the stored form of every staff password in
// UserInfo.UserPass.
#include <string>
#include <string_view>

namespace tavrin {

class TMD5 {
public:
    // MD5 of the UTF-8 bytes of `text` as 32 upper-case hexadecimal digits.
    static std::string MD5(std::string_view text);
};

}  // namespace tavrin
