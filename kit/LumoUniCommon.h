#pragma once
// TLumoUniCommon: logging for screens and callback URLs behind a base path.
#include <string>
#include <string_view>

namespace tavrin::kit {

class TLumoUniCommon {
public:
    // Writes the message to the server log under the tag "AppLog".
    static void UniLog(std::string_view message);
    // The application's base URL path, beginning and ending with "/", for
    // the session of the current request ("/" outside a request).
    static std::string GetRootUrlPath();
    // The same from a session's files URL and the files-folder setting
    // ("files\\" or "files/"): "/files/" gives "/", "/crm/files/" gives "/crm/".
    static std::string GetRootUrlPath(std::string_view filesUrl, std::string_view filesFolder);
    // A callback URL adjusted to the base path: "/HandleEvent..." becomes
    // "<base>HandleEvent..." below a base path other than "/".
    static std::string CheckCallbackUrl(std::string_view url);
    static std::string CheckCallbackUrl(std::string_view url, std::string_view rootPath);
};

}  // namespace tavrin::kit
