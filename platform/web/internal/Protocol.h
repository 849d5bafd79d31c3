#pragma once
// Decoding of event requests (JSON) and the fixed pages. Internal.
#include "platform/web/Session.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::web::detail {

// False for malformed JSON or a request without an event name.
bool ParseEventRequest(std::string_view body, EventRequest& out);

// The three page templates. `templateText` is the page shell's own template
// (web/ended.html, web/error.html) with the placeholders [###support###],
// [###message###] and [###url###]; empty for the built-in page.
std::string EndedPage(std::string templateText, const std::string& title, const std::string& supportContact,
                      const std::string& url);
std::string ErrorPage(std::string templateText, const std::string& message, const std::string& url);

// The browser's address of a request that reached us from `peer`. Only a
// peer in `trustedProxies` is believed about X-Forwarded-For, and only for
// the hops it and the proxies before it added: the list is read from the
// right, and the first address not of a trusted proxy is the browser's
// (entries a browser writes itself are further left and never reached).
// A malformed entry stops the walk at the last trusted hop.
std::string ClientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

// The answer to a request of an unknown or ended session.
extern const char* const kInvalidAnswer;

}  // namespace tavrin::web::detail
