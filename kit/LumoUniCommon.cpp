/*
 * Works out the URL path the application is served under and puts it in front of callback URLs.
 * The one-argument CheckCallbackUrl gets that path from the current session through GetRootUrlPath
 * and hands it to the two-argument form, which does the rewriting. Nothing is kept between calls.
 */
#include "kit/LumoUniCommon.h"

#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"

namespace tavrin::kit {

namespace {
const char* const kFilesFolderSetting = "files\\";
}

void TLumoUniCommon::UniLog(std::string_view message) { ServerLogTag("AppLog", message); }

std::string TLumoUniCommon::GetRootUrlPath(std::string_view filesUrl, std::string_view filesFolder) {
    std::string url(filesUrl);
    if (url.empty() || url.front() != '/') url.insert(url.begin(), '/');
    if (url.back() != '/') url += '/';
    std::string folder(filesFolder);
    if (!folder.empty() && (folder.front() == '\\' || folder.front() == '/')) folder.erase(0, 1);
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    const std::string part = "/" + folder + "/";
    // With "/crm/files/" and "files\\" the part is "/files/", found at 4, so "/crm" + "/" + ""
    // gives "/crm/".
    const size_t pos = url.find(part);
    if (pos != std::string::npos) url = url.substr(0, pos) + "/" + url.substr(pos + part.size());
    return url;
}

std::string TLumoUniCommon::GetRootUrlPath() {
    const web::Session* session = web::CurrentSession();
    const std::string base = session ? session->BasePath() : std::string("/");
    return GetRootUrlPath(base + "files/", kFilesFolderSetting);
}

std::string TLumoUniCommon::CheckCallbackUrl(std::string_view url, std::string_view rootPath) {
    ServerLogTag("TLumoUniCommon", rootPath);
    std::string result(url);
    const std::string_view prefix = "/HandleEvent";
    // Below "/crm/", "/HandleEvent/7" becomes "/crm/HandleEvent/7"; the prefix is replaced with
    // its slash because rootPath already ends with one.
    if (rootPath != "/" && result.compare(0, prefix.size(), prefix) == 0)
        result.replace(0, prefix.size(), std::string(rootPath) + "HandleEvent");
    return result;
}

std::string TLumoUniCommon::CheckCallbackUrl(std::string_view url) { return CheckCallbackUrl(url, GetRootUrlPath()); }

}  // namespace tavrin::kit
