/*
 * Turns the raw parts of a browser request into checked values and builds the fixed pages shown
 * when a session ends or fails. ClientAddress walks the forwarded list from the nearest proxy
 * outwards, comparing addresses in canonical form. ParseEventRequest picks the known members out
 * of the JSON body and passes over those of the wrong type, so that only a missing event or name
 * makes a well-formed object fail. The page builders put escaped values into a template, or into
 * built-in HTML when there is none. The functions keep no state between calls.
 */
#include "platform/web/internal/Protocol.h"

#include "platform/web/Html.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <algorithm>

namespace tavrin::web::detail {

const char* const kInvalidAnswer =
    R"({"ops":[{"op":"end","reason":"invalid","message":"无效连接或连接服务器超时."}]})";

namespace {

// Null, arrays and objects give empty text, so a parameter holding one is still set, but empty.
std::string ScalarText(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
    if (v.is_number_float()) return v.dump();
    return {};
}

// The address in its one canonical text form; empty when it is none.
std::string CanonicalAddress(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // INET6_ADDRSTRLEN counts the terminating zero, so a text of that length or more cannot be an
    // address and is dropped before it is copied.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return {};
    const std::string address(text);
    unsigned char bytes[sizeof(in6_addr)];
    char canonical[INET6_ADDRSTRLEN];
    // IPv4 is tried first; the buffer has the size of an IPv6 address and so holds either.
    // Printing the parsed bytes again makes different spellings of one IPv6 address compare equal.
    for (int family : {AF_INET, AF_INET6})
        if (inet_pton(family, address.c_str(), bytes) == 1 && inet_ntop(family, bytes, canonical, sizeof canonical))
            return canonical;
    return {};
}

}  // namespace

std::string ClientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
    // The configured entries are canonicalised too, so they may be spelled in another way than the
    // peer. An unreadable address is never trusted, even if an unreadable entry stands in the
    // list.
    auto trusted = [&](const std::string& address) {
        return !address.empty() && std::any_of(trustedProxies.begin(), trustedProxies.end(), [&](const std::string& p) {
                   return CanonicalAddress(p) == address;
               });
    };
    // With proxies P and Q trusted, peer P and the list "X, B, Q", the walk goes from P to Q to B
    // and stops there, as B is not trusted; X is not looked at. An untrusted peer is returned as
    // it came, with the list unread.
    std::string address = peer;
    while (trusted(CanonicalAddress(address))) {
        // When every hop was a trusted proxy, the leftmost one is the answer.
        if (forwardedFor.empty()) break;
        const size_t comma = forwardedFor.rfind(',');
        const std::string_view hop = comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
        forwardedFor = comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
        std::string next = CanonicalAddress(hop);
        if (next.empty()) break;
        address = std::move(next);
    }
    return address;
}

// `out` is filled while the body is read, so after a false result it may already hold a sequence
// number and values; use it only when the result is true.
bool ParseEventRequest(std::string_view body, EventRequest& out) {
    // With exceptions turned off, malformed input comes back as a discarded value, which is tested
    // next.
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    if (auto it = doc.find("seq"); it != doc.end() && it->is_number_integer()) out.seq = it->get<int64_t>();
    if (auto it = doc.find("values"); it != doc.end() && it->is_object()) {
        for (auto& [id, v] : it->items()) {
            ClientValue value;
            if (v.is_boolean()) value = v.get<bool>();
            else if (v.is_number_integer()) value = v.get<int64_t>();
            else if (v.is_number_unsigned()) value = static_cast<int64_t>(v.get<uint64_t>());
            else if (v.is_number_float()) value = v.get<double>();
            else if (v.is_string()) value = v.get<std::string>();
            else if (!v.is_null()) continue;
            // A null reaches this line as a default-constructed value, so its id is still
            // reported; arrays and objects were skipped above.
            out.values.emplace_back(id, std::move(value));
        }
    }
    auto ev = doc.find("event");
    if (ev == doc.end() || !ev->is_object()) return false;
    if (auto it = ev->find("id"); it != ev->end() && it->is_string()) out.id = it->get<std::string>();
    if (auto it = ev->find("name"); it != ev->end() && it->is_string()) out.name = it->get<std::string>();
    // The id may be missing or empty, the name may not.
    if (out.name.empty()) return false;
    if (auto it = ev->find("params"); it != ev->end() && it->is_object()) {
        for (auto& [k, v] : it->items()) {
            // An array stays a list even with one element or none; its elements become text one by
            // one.
            if (v.is_array()) {
                std::vector<std::string> items;
                for (auto& e : v) items.push_back(ScalarText(e));
                out.params.SetList(k, items);
            } else {
                out.params.Set(k, ScalarText(v));
            }
        }
    }
    return true;
}

namespace {
// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}
}  // namespace

std::string EndedPage(std::string templateText, const std::string& title, const std::string& supportContact,
                      const std::string& url) {
    // The template's own markup goes out unchanged and only the inserted values are escaped. The
    // title is used by the built-in page alone.
    if (!templateText.empty()) {
        ReplaceAll(templateText, "[###support###]", HtmlEscape(supportContact));
        ReplaceAll(templateText, "[###url###]", HtmlEscape(url));
        return templateText;
    }
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
        "</title></head><body style=\"background:#dfe8f6;font-family:'微软雅黑','宋体',Arial;font-size:13px\">"
        "<p style=\"text-align:center;color:#0000A0;margin-top:120px\">感谢您使用" +
        HtmlEscape(title) + "！" + HtmlEscape(supportContact) +
        "</p><p style=\"text-align:center\"><a style=\"color:#A05050\" href=\"" + HtmlEscape(url) +
        "\">重新登录</a></p></body></html>";
    return page;
}

std::string ErrorPage(std::string templateText, const std::string& message, const std::string& url) {
    if (!templateText.empty()) {
        ReplaceAll(templateText, "[###message###]", HtmlEscape(message));
        ReplaceAll(templateText, "[###url###]", HtmlEscape(url));
        return templateText;
    }
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Error</title></head>"
           "<body style=\"background:#dfe8f6;font-family:Arial;font-size:13px\">"
           "<p style=\"text-align:center;color:#A05050;margin-top:120px\">An Exception has occured in application:</p>"
           "<p style=\"text-align:center;color:#0000A0\">" +
           HtmlEscape(message) + "</p><p style=\"text-align:center\"><a href=\"" + HtmlEscape(url) +
           "\">Restart application</a></p></body></html>";
}

}  // namespace tavrin::web::detail
