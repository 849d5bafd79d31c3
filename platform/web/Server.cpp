/*
 * Runs the web application's HTTP or HTTPS server: a page load asks for a new session, and the
 * page's events, uploads and downloads are then handed to that session. A request first has its
 * headers and announced body judged before routing; the handlers for events and callbacks also
 * check session and token before they read a body. The constructor fixes the paths and registers
 * the routes, Start binds and listens on a thread of its own, and Stop ends the listener before
 * the sessions. Request threads share the settings and the session manager, so the settings must
 * not change while serving.
 */
#include "platform/web/Server.h"

#include "platform/web/Html.h"
#include "platform/web/internal/GuardedServer.h"
#include "platform/web/internal/Json.h"
#include "platform/web/internal/Protocol.h"
#include "platform/web/internal/UploadSpool.h"
#include "platform/base/ServerLog.h"
#include "platform/base/StartPath.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <sys/socket.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#ifndef TAVRIN_SOURCE_DIR
// Without a value from the build, the fallback web folder is taken relative to the working
// directory.
#define TAVRIN_SOURCE_DIR "."
#endif

namespace fs = std::filesystem;

namespace tavrin::web {

// ---- client libraries --------------------------------------------------------

namespace {
// Guards both lists below, since a page may be built on a request thread while a library is still
// being registered.
std::mutex librariesMutex;
std::vector<std::string> scripts;
std::vector<std::string> styles;

// Keeps the order of registration, which is the order PageShell writes the tags in and so the
// order the scripts run in. Registering a.js, b.js and a.js again leaves a.js, b.js.
void AddOnce(std::vector<std::string>& list, std::string url) {
    std::lock_guard lock(librariesMutex);
    if (std::find(list.begin(), list.end(), url) == list.end()) list.push_back(std::move(url));
}
}  // namespace

void RegisterClientScript(std::string url) { AddOnce(scripts, std::move(url)); }
void RegisterClientStyle(std::string url) { AddOnce(styles, std::move(url)); }
std::vector<std::string> ClientScripts() {
    // The copy is made while the lock is held, so the caller can walk it without the lock.
    std::lock_guard lock(librariesMutex);
    return scripts;
}
std::vector<std::string> ClientStyles() {
    std::lock_guard lock(librariesMutex);
    return styles;
}

// ---- content types ---------------------------------------------------------------

std::string MimeTypeOf(std::string_view fileName) {
    // Only the text after the last dot counts, in lower case: "Report.PDF" gives "pdf" and
    // "a.tar.zip" gives "zip". A name without a dot leaves an empty extension, which matches no
    // entry and falls through to the general binary type.
    const size_t dot = fileName.rfind('.');
    std::string ext = dot == std::string_view::npos ? std::string() : std::string(fileName.substr(dot + 1));
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // of a UTF-8 name would be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<const char*, const char*> table[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"map", "application/json; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"csv", "text/csv; charset=utf-8"},
        {"xml", "application/xml; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"xls", "application/vnd.ms-excel"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"doc", "application/msword"},
        {"otf", "font/otf"},
        {"eot", "application/vnd.ms-fontobject"},
        {"ttf", "font/ttf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"swf", "application/x-shockwave-flash"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"mp4", "video/mp4"},
        {"flv", "video/x-flv"},
        {"dbb", "application/octet-stream"},
    };
    for (auto& [e, type] : table)
        if (ext == e) return type;
    return "application/octet-stream";
}

namespace {

// PageShell puts the boot data and library tags in place of this marker in index.html.
const char* const kHeadMarker = "<!--TAVRIN:HEAD-->";
const char* const kSessionHeader = "X-Tavrin-Session";
// Scripts only from our own files: no inline script, no handler attributes
// and no eval, so HTML that reaches a page cannot run anything (the server
// names client functions, it never sends script text); styles are set
// inline throughout. Images, fonts and requests stay on this site.
const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; media-src 'self'; "
    "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
// What /vendor/ serves of the browser libraries: the built files of the
// packages the pages load, nothing else of node_modules.
const char* const kVendorFolders[] = {"flatpickr/dist/", "tinymce/", "tinymce-i18n/langs6/", "dompurify/dist/"};
const char* const kVendorTypes[] = {"js", "css", "woff", "woff2", "ttf", "eot", "svg", "png", "gif"};

// Needs both a listed folder and a listed extension: "flatpickr/dist/flatpickr.min.js" passes,
// "flatpickr/package.json" fails on the folder. The folder test only compares the start of the
// path; ".." segments are left to SafeJoin, so both checks are needed. Extensions must be in lower
// case.
bool VendorFileAllowed(std::string_view relative) {
    const bool inFolder = std::any_of(std::begin(kVendorFolders), std::end(kVendorFolders),
                                      [&](std::string_view f) { return relative.substr(0, f.size()) == f; });
    if (!inFolder) return false;
    const size_t dot = relative.rfind('.');
    // A slash after the last dot means the dot belongs to a folder, as in "tinymce/v1.2/LICENSE",
    // and the file itself has no extension.
    if (dot == std::string_view::npos || relative.find('/', dot) != std::string_view::npos) return false;
    const std::string_view ext = relative.substr(dot + 1);
    return std::any_of(std::begin(kVendorTypes), std::end(kVendorTypes), [&](std::string_view t) { return ext == t; });
}
// The pre-routing handler moves Accept-Encoding to this name, out of the listener library's sight,
// and AcceptsGzip reads it here. Code that copies request headers for a session leaves this one
// out.
const char* const kAcceptEncodingStash = "X-Tavrin-Accept-Encoding";
const size_t kMaxEventBody = 8u << 20;
const size_t kMaxEndBody = 1024;
// Files up to 4 MiB are read whole, so that they can be compressed; larger ones are streamed as
// they are.
const size_t kMaxMemoryFile = 4u << 20;

bool Compressible(std::string_view type) {
    // rfind with position 0 is a test of the beginning, so "text/css; charset=utf-8" still
    // matches. The font types are compared whole, as the type table gives them no charset. Formats
    // such as PNG, ZIP and WOFF are compressed already and would only cost time.
    return type.rfind("text/", 0) == 0 || type.rfind("application/json", 0) == 0 ||
           type.rfind("application/xml", 0) == 0 || type.rfind("image/svg+xml", 0) == 0 ||
           type == "font/ttf" || type == "font/otf" || type == "application/vnd.ms-fontobject";
}

// Looks only at the gzip entry, up to the next comma. "br, gzip" and "gzip;q=0.5" are accepted,
// "gzip;q=0, br" is not. A header that does not name gzip gets the plain body.
bool AcceptsGzip(const httplib::Request& req) {
    std::string value = req.get_header_value(kAcceptEncodingStash);
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t pos = value.find("gzip");
    if (pos == std::string::npos) return false;
    const size_t end = value.find(',', pos);
    const std::string part = value.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // "q=0." is looked for as well, because "q=0.5" also contains "q=0".
    return part.find("q=0") == std::string::npos || part.find("q=0.") != std::string::npos;
}

bool Gzip(std::string_view in, std::string& out) {
    z_stream zs{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own wrapper, as Content-Encoding: gzip requires.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // without a loop. The buffer is cut to the bytes really written afterwards.
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    // Anything but a finished stream counts as failure, and Send then keeps the plain body.
    return rc == Z_STREAM_END;
}

// Collects the cookies of all Cookie headers. Of `a=1; b="x"; a=2` it keeps a as 1, since emplace
// does not replace an earlier entry, and b as x without its quotes.
std::map<std::string, std::string, std::less<>> ParseCookies(const httplib::Request& req) {
    std::map<std::string, std::string, std::less<>> cookies;
    auto range = req.headers.equal_range("Cookie");
    for (auto it = range.first; it != range.second; ++it) {
        std::string_view text = it->second;
        while (!text.empty()) {
            size_t end = text.find(';');
            std::string_view pair = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
            const size_t eq = pair.find('=');
            // A piece without "=" or without a name before it is dropped; the rest of the header
            // is still read.
            if (eq == std::string_view::npos || eq == 0) continue;
            std::string value(pair.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            cookies.emplace(std::string(pair.substr(0, eq)), DecodeCookieValue(value));
        }
    }
    return cookies;
}

RequestInfo MakeRequestInfo(const httplib::Request& req, const std::vector<std::string>& trustedProxies) {
    RequestInfo info;
    info.remoteAddress = req.remote_addr;
    // Without configured proxies the forwarding header is ignored and the address of the
    // connection stands, since any client can send that header itself.
    if (!trustedProxies.empty()) {
        // Several headers count as one list, in order.
        std::string forwarded;
        const size_t headers = req.get_header_value_count("X-Forwarded-For");
        // Joins the header lines with commas: "a, b" and "c" become "a, b,c".
        for (size_t i = 0; i < headers; ++i)
            forwarded += (i ? "," : "") + req.get_header_value("X-Forwarded-For", i);
        info.remoteAddress = detail::ClientAddress(req.remote_addr, forwarded, trustedProxies);
    }
    for (auto& [k, v] : req.headers) {
        // The stashed name is internal to this server, so the session does not see it.
        if (SameText(k, kAcceptEncodingStash)) continue;
        info.headers.emplace(k, v);
    }
    info.cookies = ParseCookies(req);
    return info;
}

// A refusal sent before the request's body was read (or read whole): the
// connection closes after it, so that the unread rest is never taken for
// the next request.
void RefuseAndClose(httplib::Response& res, int status, const char* text) {
    detail::GuardedServer::CloseAfterAnswer();
    res.status = status;
    res.set_header("Connection", "close");
    res.set_content(text, "text/plain; charset=utf-8");
}

// Reads a request body of at most `cap` bytes. False, with the refusal set
// in `res`, when it is longer (413, the rest left unread) or did not come
// whole in time (400).
bool ReadCapped(const httplib::ContentReader& reader, size_t cap, std::string& body, httplib::Response& res) {
    bool tooLarge = false;
    const bool whole = reader([&](const char* data, size_t length) {
        // Checked before appending, so the body never grows past the cap. With a cap of 1024 and
        // 1000 bytes held, 24 more still fit and 25 are refused.
        if (body.size() + length > cap) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    // The size flag is tested first because stopping the reader also makes it report an incomplete
    // body, which would otherwise be answered with 400 instead of 413.
    if (tooLarge) RefuseAndClose(res, 413, "Payload Too Large");
    else if (!whole) RefuseAndClose(res, 400, "Bad Request");
    return whole && !tooLarge;
}

// The largest body a request may send, by its route: only our posts take
// one; every other request has none.
size_t BodyCapOf(const httplib::Request& req, const WebSettings& settings) {
    // A cap of 0 makes AdmitBody refuse any announced body that is not empty. A new route that
    // takes a body therefore needs a line here before its handler can receive one.
    if (req.method != "POST") return 0;
    if (req.path == "/api/event") return kMaxEventBody;
    if (req.path == "/api/end") return kMaxEndBody;
    if (req.path.rfind("/api/callback/", 0) == 0) return settings.maxUploadBody;
    return 0;
}

// Whether the body a request announces may be read, judged from its headers
// alone; a refusal's status and text otherwise. Bodies come as sent: a
// compressed one would inflate far past its cap. A request with neither a
// length nor chunks would be read until its connection closes.
struct BodyAdmission {
    int status = 0;  // 0: admitted
    const char* text = "";
};

// Checks in order the encoding, the framing, then the size. The result with status 0 lets the
// request go on; both the pre-routing handler and the "100 Continue" handler use it, so they
// cannot disagree.
BodyAdmission AdmitBody(const httplib::Request& req, size_t cap) {
    const BodyAdmission tooLarge{413, "Payload Too Large"};
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && !SameText(encoding, "identity")) return {415, "Unsupported Media Type"};
    const size_t lengths = req.get_header_value_count("Content-Length");
    const size_t transfers = req.get_header_value_count("Transfer-Encoding");
    // Two ways of framing one body are a way of smuggling a second request.
    if (lengths > 1 || transfers > 1 || (lengths && transfers)) return {400, "Bad Request"};
    if (transfers) {
        if (!SameText(req.get_header_value("Transfer-Encoding"), "chunked")) return {501, "Not Implemented"};
        // A chunked body announces no size, so only routes that take a body may receive one; the
        // cap itself is then enforced while reading.
        return cap ? BodyAdmission{} : tooLarge;
    }
    if (lengths) {
        const std::string length = req.get_header_value("Content-Length");
        // Only digits and at most 18 of them, so the largest value is just under 10^18 and stoull
        // below can neither throw nor overflow. HandleCallback relies on this when it parses the
        // length again.
        if (length.empty() || length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos)
            return {400, "Bad Request"};
        // "Content-Length: 0" passes even on a route with cap 0, as 0 is not greater than 0.
        return std::stoull(length) > cap ? tooLarge : BodyAdmission{};
    }
    // Reached only when no framing header was sent: a GET simply has no body, while these methods
    // must announce one.
    const bool bodyMethod = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                            req.method == "DELETE" || req.method == "PRI";
    return bodyMethod ? BodyAdmission{411, "Length Required"} : BodyAdmission{};
}

// An empty token never matches, so a request without one cannot equal a session token that is
// empty. CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
// reveal how much of a guess was right.
bool SameToken(const std::string& a, const std::string& b) {
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string AsciiFallback(std::string_view name) {
    std::string out;
    // Works byte by byte: "报告.pdf" has two characters of three bytes each and becomes
    // "______.pdf". Quotes and backslashes are replaced because the result stands inside a quoted
    // header value; the real name travels beside it in filename*.
    for (unsigned char c : name) out += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    return out;
}

// The content type of a picture a browser shows, by the file's first bytes;
// "" for anything else (SVG included: it may carry script).
std::string PictureTypeOf(const fs::path& file) {
    unsigned char b[12] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(b), sizeof b);
    // The count guards each comparison, so a short file cannot match on the zeros left in the
    // buffer. A file that cannot be opened gives 0 and so no type.
    const auto n = in.gcount();
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return "image/gif";
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return "image/bmp";
    // Bytes 4 to 7 hold the RIFF size, which differs by file, so they are skipped.
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return "image/webp";
    return "";
}

// Leaves `out` untouched on failure; callers that ignore the result, such as ErrorPageText, go on
// with an empty page. An empty file counts as success.
bool ReadFile(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Joins the segments of a decoded URL path under `root`; false for any
// attempt to leave the root.
bool SafeJoin(const fs::path& root, std::string_view relative, fs::path& out) {
    fs::path result = root;
    size_t start = 0;
    // Takes one segment at a time: "a//b/./c" gives root/a/b/c. Dropping empty segments also
    // matters for a leading slash, since appending an absolute path would replace the root instead
    // of extending it.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view seg = relative.substr(start, end - start);
        start = end + 1;
        if (seg.empty() || seg == ".") continue;
        // Refused outright rather than resolved. A backslash may separate folders on some systems,
        // and a zero byte would end the name early when the system opens the file.
        if (seg == ".." || seg.find('\\') != std::string_view::npos || seg.find('\0') != std::string_view::npos)
            return false;
        result /= std::string(seg);
    }
    out = result;
    return true;
}

// The request threads: `base` threads always, more while every one is busy
// (each kept-alive browser connection occupies a thread until it idles), up
// to `max`; extra threads end after a minute without work.
class GrowingPool : public httplib::TaskQueue {
public:
    // `max` is raised to `base` when it is smaller: base 8 and max 4 give a fixed pool of 8. The
    // lock is held because Spawn requires it; the new threads wait on it until the constructor is
    // done.
    GrowingPool(size_t base, size_t max) : base_(std::max<size_t>(1, base)), max_(std::max(base_, max)) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < base_; ++i) Spawn();
    }
    ~GrowingPool() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // Compares with the queue length rather than with zero, because a thread that was woken
        // still counts as idle until it runs. With two idle threads and two queued jobs nothing is
        // added; a third job starts a thread, if `max_` allows.
        if (idle_ < jobs_.size() && count_ < max_) Spawn();
        wake_.notify_one();
    }

    // Jobs already queued still run before the workers end. The handles are moved out under the
    // lock and joined without it, since each worker needs the mutex to finish. A second call, as
    // from the destructor, finds no workers and returns.
    void shutdown() override {
        std::map<std::thread::id, std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            workers.swap(workers_);
        }
        wake_.notify_all();
        for (auto& [id, t] : workers)
            if (t.joinable()) t.join();
    }

private:
    void Spawn() {  // mutex_ held
        // Threads that ended have released the lock by now: joining is quick.
        for (auto id : finished_) {
            auto it = workers_.find(id);
            if (it != workers_.end()) {
                it->second.join();
                workers_.erase(it);
            }
        }
        finished_.clear();
        // Counted here and not in the new thread, so that the next enqueue sees it even if the
        // thread has not run yet.
        ++count_;
        std::thread t([this] { Work(); });
        // The thread cannot get past its first lock while the caller holds mutex_, so its handle
        // is in the map before it can end and report itself.
        workers_.emplace(t.get_id(), std::move(t));
    }

    void Work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            // Returns the value of the condition, so false means a full minute passed with neither
            // work nor a stop.
            const bool ready = wake_.wait_for(lock, std::chrono::minutes(1), [this] { return stop_ || !jobs_.empty(); });
            --idle_;
            if (stop_ && jobs_.empty()) break;
            if (!ready) {
                // Read and lowered under the same lock, so the pool cannot shrink below its base:
                // with base 4 and six idle threads, two leave and the others see 4 and stay.
                if (count_ > base_) break;
                continue;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job runs without the lock, so other threads can take and add work meanwhile.
            lock.unlock();
            job();
            lock.lock();
        }
        --count_;
        // A thread cannot join itself, so it leaves its id for the next Spawn to collect. During
        // shutdown the handles have already been taken over and nothing needs to be left.
        if (!stop_) finished_.push_back(std::this_thread::get_id());
    }

    // Declared in this order because max_ is computed from base_.
    const size_t base_, max_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::map<std::thread::id, std::thread> workers_;
    std::vector<std::thread::id> finished_;
    // idle_ counts threads waiting for work, count_ those that have not ended; both change only
    // under mutex_.
    size_t count_ = 0, idle_ = 0;
    bool stop_ = false;
};

}  // namespace

// ---- the server -----------------------------------------------------------------------

struct WebServer::Impl {
    Impl(WebSettings s, AppHooks hooks) : settings(std::move(s)), sessions(std::move(hooks), settings.sessions) {}

    // Must stay before `sessions`, whose construction reads settings.sessions; members are built
    // in the order they are declared.
    WebSettings settings;
    SessionManager sessions;
    detail::GuardedServer http;
    std::thread thread;
    std::atomic<int> port{0};
    // Set by the socket options callback while binding; Start uses it to lengthen the queue of
    // waiting connections. It stays -1 if no socket was made.
    int listenSocket = -1;
    std::mutex stateMutex;
    std::condition_variable stateChanged;
    // True from just before the listener thread starts until it returns; guarded by stateMutex and
    // waited on through stateChanged.
    bool listening = false;
    fs::path startPath;
    fs::path webRoot;

    // Compresses only when the body is long enough, of a suitable type and accepted by the
    // browser; if gzip fails, the plain body goes out.
    void Send(const httplib::Request& req, httplib::Response& res, std::string body, const std::string& type) {
        if (body.size() >= settings.gzipMinBytes && Compressible(type) && AcceptsGzip(req)) {
            std::string zipped;
            if (Gzip(body, zipped)) {
                res.set_header("Content-Encoding", "gzip");
                body = std::move(zipped);
            }
        }
        // Set on plain answers too, so that a cache keeps the two forms apart and does not hand a
        // gzipped body to a client that cannot read it.
        if (Compressible(type)) res.set_header("Vary", "Accept-Encoding");
        res.body = std::move(body);
        // set_header adds a line rather than replacing one, so an earlier type must go first or
        // the answer would carry two.
        res.headers.erase("Content-Type");
        res.set_header("Content-Type", type);
    }

    void SendJson(const httplib::Request& req, httplib::Response& res, int status, std::string json) {
        res.status = status;
        res.set_header("Cache-Control", "no-store");
        Send(req, res, std::move(json), "application/json; charset=utf-8");
    }

    std::string ErrorPageText() {
        std::string page;
        ReadFile(webRoot / "error.html", page);
        return detail::ErrorPage(std::move(page), "服务器内部错误，请稍后再试。", settings.sessions.basePath);
    }

    // Every tab is a session of its own: the page names its session in a
    // header of each event, addresses made for a session carry it as "s".
    // A page refused for a cap says which one was reached.
    std::string BusyPageText(SessionManager::Refusal why) {
        const char* reason = why == SessionManager::Refusal::Address
                                 ? "从您的网络地址打开的未登录页面过多，请关闭不用的页面，稍后再试。"
                                 : "服务器当前打开的页面过多，请稍后再试。";
        // Title and contact come from the settings and are escaped; the reason is one of the fixed
        // texts above.
        return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + HtmlEscape(settings.title) +
               "</title></head><body><p style=\"margin:40px;font-size:16px\">" + reason +
               "</p><p style=\"margin:0 40px\">" + HtmlEscape(settings.supportContact) + "</p></body></html>";
    }

    // The page's beacon when its tab closes: the session ends now rather than
    // at its idle time. The body is "session=...&token=...".
    void HandleEnd(const httplib::Request&, const std::string& body, httplib::Response& res) {
        httplib::Params form;
        httplib::detail::parse_query_text(body, form);
        auto value = [&](const char* key) {
            auto it = form.find(key);
            return it == form.end() ? std::string() : it->second;
        };
        // The token travels in the body because a browser beacon cannot set headers of its own.
        // The answer is 204 whether or not a session was ended, so it tells nothing about which
        // ids exist.
        auto session = SessionById(value("session"));
        if (session && SameToken(value("token"), session->Token())) sessions.End(session->Id());
        res.status = 204;
    }

    std::shared_ptr<Session> SessionOf(const httplib::Request& req) {
        // Events name the session in the header. Plain addresses, such as a download link, cannot
        // carry one and use the "s" parameter instead.
        std::string id = req.get_header_value(kSessionHeader);
        if (id.empty()) id = req.get_param_value("s");
        return SessionById(id);
    }

    std::shared_ptr<Session> SessionById(const std::string& id) {
        // Empty or overlong ids are turned away before the lookup in the session table.
        return id.empty() || id.size() > 64 ? nullptr : sessions.Find(id);
    }

    // Builds the start page for a new session: the page text, then the boot data and the
    // registered libraries placed in its head. The session id and token reach the client here,
    // which is why HandlePage marks the answer as not to be stored.
    std::string PageShell(const Session& session) {
        std::string page;
        if (!ReadFile(webRoot / "index.html", page)) {
            // The built-in page carries the same marker, so it takes the same path as index.html
            // below.
            page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(settings.title) +
                   "</title>" + kHeadMarker + "</head><body></body></html>";
        }
        // The boot values are data, not script: the page allows no inline
        // script.
        std::string boot;
        detail::JsonOut j(boot);
        j.BeginObject().Key("session").String(session.Id()).Key("token").String(session.Token());
        j.Key("title").String(settings.title);
        j.Key("locale").String("zh_CN").Key("basePath").String(settings.sessions.basePath);
        j.Key("messages").BeginObject();
        j.Key("connectError").String("连接服务器失败，重试。。。").Key("loading").String("正在加载...");
        j.Key("invalid").String("无效连接或连接服务器超时.").Key("ended").String("程序已退出.");
        j.Key("connectionError").String("Connection Error").Key("retrying").String("Retrying...");
        j.EndObject().EndObject();
        // "</" cannot end the data block early.
        for (size_t at = 0; (at = boot.find("</", at)) != std::string::npos; at += 3) boot.replace(at, 2, "<\\/");
        std::string head = "<script type=\"application/json\" id=\"tavrin-boot\">" + boot + "</script>";
        for (auto& url : ClientStyles()) head += "\n<link rel=\"stylesheet\" href=\"" + HtmlEscape(url) + "\">";
        // Deferred like the page's own libraries: they run in document order
        // before the client's modules, without holding up the parser.
        for (auto& url : ClientScripts()) head += "\n<script defer src=\"" + HtmlEscape(url) + "\"></script>";
        // Tries three places in turn: the marker, which is replaced, then just before the closing
        // head tag, then the very start. A page edited without the marker still gets its boot
        // data.
        size_t pos = page.find(kHeadMarker);
        if (pos != std::string::npos) {
            page.replace(pos, std::strlen(kHeadMarker), head);
        } else if ((pos = page.find("</head>")) != std::string::npos) {
            page.insert(pos, head);
        } else {
            page = head + page;
        }
        return page;
    }

    // `upload`: a file some user sent. Only a real picture is shown in the
    // browser (typed by its bytes, not its name); anything else is offered
    // as a download, so that an uploaded page or script never runs here.
    void ServeFile(const httplib::Request& req, httplib::Response& res, const fs::path& file, bool upload = false) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            res.status = 404;
            return;
        }
        const auto size = fs::file_size(file, ec);
        const auto mtime = fs::last_write_time(file, ec).time_since_epoch().count();
        // The tag joins size and change time in hexadecimal, so a file of 4096 bytes starts with
        // "1000-". Saving the file again changes it without its content having to be read.
        std::ostringstream etag;
        etag << '"' << std::hex << size << '-' << mtime << '"';
        res.set_header("ETag", etag.str());
        // The browser may keep a copy but must ask each time, and the tag then lets the server
        // answer 304 without a body. An installed update therefore shows at the next load.
        res.set_header("Cache-Control", "no-cache");
        // Compared as a whole string; a list of tags or a weak one does not match and simply gets
        // the full file.
        if (req.get_header_value("If-None-Match") == etag.str()) {
            res.status = 304;
            return;
        }
        std::string type = MimeTypeOf(file.filename().string());
        if (upload) {
            type = PictureTypeOf(file);
            const std::string name = file.filename().string();
            if (type.empty()) type = "application/octet-stream";
            // A recognised picture is shown in place, anything else is saved to disk. "filename"
            // is for old clients, "filename*" carries the real name in UTF-8.
            res.set_header("Content-Disposition", std::string(type == "application/octet-stream" ? "attachment" : "inline") +
                                                      "; filename=\"" + AsciiFallback(name) +
                                                      "\"; filename*=UTF-8''" + PercentEncode(name));
        }
        if (size <= kMaxMemoryFile) {
            std::string body;
            if (!ReadFile(file, body)) {
                res.status = 404;
                return;
            }
            Send(req, res, std::move(body), type);
            return;
        }
        // Shared ownership keeps the file open for as long as the provider needs it, which is
        // after this function has returned.
        auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
        res.set_content_provider(
            size, type, [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                // Sends at most 64 KiB per call, and the library calls again with a new offset
                // until `size` bytes are out: 5 MiB takes 80 calls. This keeps memory use small
                // for large files.
                std::vector<char> buf(std::min<size_t>(length, 64 * 1024));
                stream->seekg(static_cast<std::streamoff>(offset));
                stream->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                const auto got = stream->gcount();
                // Nothing read means the file has become shorter or unreadable since its size was
                // taken; false breaks off the transfer.
                if (got <= 0) return false;
                sink.write(buf.data(), static_cast<size_t>(got));
                return true;
            });
    }

    // Static folders by URL prefix.
    void ServeStatic(const httplib::Request& req, httplib::Response& res) {
        const std::string& path = req.path;
        struct Mount {
            const char* prefix;
            std::vector<fs::path> roots;
        };
        const fs::path modules = webRoot / "node_modules";
        // For each prefix the roots are tried in order and the first that has the file wins, so
        // "fu" under the start path takes precedence over the copy in the web folder.
        const Mount mounts[] = {
            {"/files/", {startPath / settings.filesFolder}},
            {"/UploadFiles/", {startPath / "UploadFiles"}},
            {"/fu/", {startPath / "fu", webRoot / "fu"}},
            {"/font-awesome/css/", {modules / "font-awesome" / "css"}},
            {"/font-awesome/fonts/", {modules / "font-awesome" / "fonts"}},
            {"/client/", {webRoot / "client"}},
            {"/vendor/", {modules}},
        };
        for (auto& m : mounts) {
            const std::string_view prefix = m.prefix;
            if (path.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string_view relative = std::string_view(path).substr(prefix.size());
            // Leaves the loop for the 404 at the end, so a refused library file looks the same as
            // a missing one.
            if (prefix == "/vendor/" && !VendorFileAllowed(relative)) break;
            std::vector<fs::path> roots = m.roots;
            // The clipboard script the pages load lives in the files folder on
            // an installed system and in the browser libraries otherwise.
            if (path == "/files/js/clipboard/dist/clipboard.min.js") roots.push_back(modules / "clipboard" / "dist");
            for (size_t i = 0; i < roots.size(); ++i) {
                fs::path file;
                // The additional root already points at the folder of the script, so only the file
                // name is joined to it. "/files/" has one root of its own, so index 1 is that
                // addition.
                const std::string_view rel =
                    i > 0 && path == "/files/js/clipboard/dist/clipboard.min.js" ? "clipboard.min.js" : relative;
                if (!SafeJoin(roots[i], rel, file)) {
                    res.status = 404;
                    return;
                }
                std::error_code ec;
                if (fs::is_regular_file(file, ec)) {
                    // Both folders receive files from users; the flag makes ServeFile judge them
                    // by content and not by extension.
                    const bool upload = path.rfind("/UploadFiles/", 0) == 0 || path.rfind("/files/tinymce/upload/", 0) == 0;
                    ServeFile(req, res, file, upload);
                    return;
                }
            }
            res.status = 404;
            return;
        }
        res.status = 404;
    }

    void HandlePage(const httplib::Request& req, httplib::Response& res) {
        // A new page is a new session; other tabs keep theirs.
        std::map<std::string, std::string, std::less<>> params;
        // Of a repeated query parameter only the first value is kept, since emplace does not
        // overwrite.
        for (auto& [k, v] : req.params) params.emplace(k, v);
        SessionManager::Refusal why = SessionManager::Refusal::None;
        // On refusal the session is null and `why` tells which limit was reached, which selects
        // the text of the busy page.
        auto session = sessions.Create(MakeRequestInfo(req, settings.trustedProxies), std::move(params), &why);
        res.set_header("Cache-Control", "no-store");
        if (!session) {
            res.status = 503;
            res.set_header("Retry-After", "60");
            Send(req, res, BusyPageText(why), "text/html; charset=utf-8");
            return;
        }
        Send(req, res, PageShell(*session), "text/html; charset=utf-8");
    }

    void HandleEvent(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        // Nothing of the body is read for a request that names no live
        // session with its token.
        auto session = SessionOf(req);
        if (!session || !SameToken(req.get_header_value("X-Tavrin-Token"), session->Token())) {
            // The body is still unread, so the connection has to end as in RefuseAndClose; that
            // function is not used because the client expects JSON here.
            detail::GuardedServer::CloseAfterAnswer();
            SendJson(req, res, 403, detail::kInvalidAnswer);
            return;
        }
        // Read with a cap as it arrives: a chunked body has no length to
        // refuse up front.
        std::string body;
        if (!ReadCapped(reader, kMaxEventBody, body, res)) return;
        EventRequest event;
        if (!detail::ParseEventRequest(body, event)) {
            SendJson(req, res, 400, R"({"ops":[]})");
            return;
        }
        RequestInfo info = MakeRequestInfo(req, settings.trustedProxies);
        EventAnswer answer = session->Process(event, &info);
        // Added one by one, as each cookie needs a Set-Cookie line of its own.
        for (auto& cookie : answer.setCookies) res.headers.emplace("Set-Cookie", cookie);
        // Must come after Process, which may have asked for the session to end. The answer is
        // already held here, so it can still be sent afterwards.
        sessions.FinishIfEnding(session);
        SendJson(req, res, 200, std::move(answer.json));
    }

    void HandleDownload(const httplib::Request& req, httplib::Response& res) {
        auto session = SessionOf(req);
        PendingDownload d;
        if (!session || !session->TakeDownload(req.matches[1].str(), d)) {
            res.status = 404;
            res.set_content("Not Found", "text/plain; charset=utf-8");
            return;
        }
        std::error_code ec;
        // The size is needed before sending starts, and the same call shows whether the file still
        // exists.
        const auto size = fs::file_size(d.path, ec);
        if (ec) {
            res.status = 404;
            res.set_content("Not Found", "text/plain; charset=utf-8");
            return;
        }
        res.set_header("Content-Disposition",
                       "attachment; filename=\"" + AsciiFallback(d.name) + "\"; filename*=UTF-8''" + PercentEncode(d.name));
        res.set_header("Cache-Control", "no-store");
        auto stream = std::make_shared<std::ifstream>(d.path, std::ios::binary);
        // The path and the flag are copied for the function that runs after the transfer, when `d`
        // no longer exists.
        const std::string path = d.path;
        const bool remove = d.removeAfter;
        res.set_content_provider(
            size, MimeTypeOf(d.name),
            [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                std::vector<char> buf(std::min<size_t>(length, 64 * 1024));
                stream->seekg(static_cast<std::streamoff>(offset));
                stream->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                const auto got = stream->gcount();
                if (got <= 0) return false;
                sink.write(buf.data(), static_cast<size_t>(got));
                return true;
            },
            [stream, path, remove](bool) {
                // Runs when the transfer is over, whether it succeeded or not, so a temporary file
                // does not stay behind after a broken download. The stream is closed first because
                // some systems refuse to delete an open file.
                stream->close();
                std::error_code e;
                if (remove) fs::remove(path, e);
            });
    }

    void HandleCallback(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        // Refusals come before a byte of the body is read.
        auto refuse = [&res](int status, const char* text) { RefuseAndClose(res, status, text); };
        auto session = SessionOf(req);
        std::string token = req.get_header_value("X-Tavrin-Token");
        // A form or address that cannot set headers may pass the token as a parameter.
        if (token.empty()) token = req.get_param_value("token");
        if (!session || !SameToken(token, session->Token())) return refuse(403, "Forbidden");
        const std::string callbackId = req.matches[1].str();
        CallbackLimits limits;
        // Limits belong to the single callback, so an unknown id is answered before any body is
        // read, and a small form can have a lower cap than a file upload.
        if (!session->CallbackLimitsOf(callbackId, limits)) return refuse(404, "Not Found");
        // The length is well-formed: the listener checked it before routing.
        if (req.has_header("Content-Length") && std::stoull(req.get_header_value("Content-Length")) > limits.maxBodyBytes)
            return refuse(413, "Payload Too Large");

        CallbackRequest cb;
        cb.method = req.method;
        cb.contentType = req.get_header_value("Content-Type");
        for (auto& [k, v] : req.params) cb.query.emplace(k, v);
        for (auto& [k, v] : req.headers)
            if (!SameText(k, kAcceptEncodingStash)) cb.headers.emplace(k, v);

        detail::UploadSpool spool(limits);
        uint64_t total = 0;
        bool tooLarge = false;
        bool failed = false;
        bool read = false;
        if (req.is_multipart_form_data()) {
            read = reader(
                [&](const httplib::MultipartFormData& header) {
                    // Closes the previous part's file before the next part begins. The assignment
                    // inside the return sets the flag and yields false, which stops the reader;
                    // the same form is used below for the other failures.
                    if (!spool.Finish()) return !(failed = true);
                    // Added before Begin is called, because Begin receives the path field of this
                    // new entry. Data that follows belongs to the last entry in the list.
                    cb.parts.push_back({header.name, header.filename, header.content_type, {}, {}, 0});
                    // A part with a file name is a file, even an empty one.
                    if (!header.filename.empty() && !spool.Begin(cb.parts.back().path)) return !(failed = true);
                    return true;
                },
                [&](const char* data, size_t length) {
                    total += length;
                    CallbackRequest::Part& part = cb.parts.back();
                    part.size += length;
                    // Each part is held to its own cap, with a separate one for plain fields
                    // because they are kept in memory while files go to disk. The running total
                    // limits many small parts together.
                    const uint64_t cap = part.IsFile() ? limits.maxFileBytes : limits.maxFieldBytes;
                    if (total > limits.maxBodyBytes || part.size > cap) return !(tooLarge = true);
                    if (!part.IsFile()) {
                        part.content.append(data, length);
                        return true;
                    }
                    if (!spool.Write(data, length)) return !(failed = true);
                    return true;
                });
            // The last part has no successor to close it, so that happens here. After an
            // incomplete read the request is refused anyway.
            if (read && !spool.Finish()) failed = true;
        } else {
            read = reader([&](const char* data, size_t length) {
                total += length;
                if (total > limits.maxBodyBytes) return !(tooLarge = true);
                cb.body.append(data, length);
                return true;
            });
        }
        // The flags are tested before `read`, because stopping the reader on purpose also makes it
        // report failure; otherwise each of these cases would be answered with 400.
        if (tooLarge) return refuse(413, "Payload Too Large");
        if (failed) {
            ServerLogTag("web", "callback: spooling an upload failed");
            return refuse(500, "Error");
        }
        if (!read) return refuse(400, "Bad Request");

        CallbackResponse answer;
        RequestInfo info = MakeRequestInfo(req, settings.trustedProxies);
        // The callback may be gone by now even though its limits were found above, since the body
        // took time to arrive.
        if (!session->ProcessCallback(callbackId, cb, answer, &info)) return refuse(404, "Not Found");
        res.status = answer.status;
        res.set_header("Cache-Control", "no-store");
        Send(req, res, std::move(answer.body), answer.contentType);
    }

    // No page of ours is shown inside another site's frame, and no answer
    // is read as another type than it says. Over HTTPS the browser is told
    // to come back only that way (a year, renewed by every answer).
    void DefaultHeaders(bool tls) {
        // Sets the complete list each time. Routes calls this before TLS is decided, and Start
        // calls it again with the real state.
        httplib::Headers headers{{"X-Content-Type-Options", "nosniff"},
                                 {"X-Frame-Options", "DENY"},
                                 {"Content-Security-Policy", kContentSecurityPolicy},
                                 {"Referrer-Policy", "same-origin"}};
        // 365 * 24 * 3600 seconds. Sent only over TLS, as browsers ignore it on plain HTTP.
        if (tls) headers.emplace("Strict-Transport-Security", "max-age=31536000");
        http.set_default_headers(std::move(headers));
    }

    void Routes() {
        // The listener library owns the pool this returns and deletes it. The values are raised to
        // 1 before the cast, because a negative number would turn into a huge size_t.
        http.new_task_queue = [base = settings.threads, max = settings.maxThreads] {
            return new GrowingPool(static_cast<size_t>(std::max(1, base)), static_cast<size_t>(std::max(1, max)));
        };
        // The listener library listens with a backlog of 5 and allows a second
        // process on the same port; we take the socket to fix both.
        http.set_socket_options([this](int sock) {
            // Lets a restarted server bind its port while connections of the previous run are
            // still winding down.
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            listenSocket = sock;
        });
        // Each route's cap is checked before routing (AdmitBody); this is the
        // listener's own ceiling behind it.
        http.set_payload_max_length(std::max(kMaxEventBody, settings.maxUploadBody));
        // An open connection holds a pool thread even while idle, so it is dropped after 5 seconds
        // without a request, or after 1000 requests.
        http.set_keep_alive_max_count(1000);
        http.set_keep_alive_timeout(5);
        // Answers go out as header and body writes; without this, Nagle and
        // delayed ACKs add tens of milliseconds to every event.
        http.set_tcp_nodelay(true);
        DefaultHeaders(false);

        // The listener library would compress on its own (any size, brotli
        // first); we keep the choice: gzip for answers of 512 bytes and more.
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            detail::GuardedServer::HeadersRead();
            auto& r = const_cast<httplib::Request&>(req);  // our own request object, not a constant
            // Joins all lines into one value with commas: "gzip" and "br" become "gzip,br,". They
            // are read before the erase, which would invalidate the iterators.
            auto range = r.headers.equal_range("Accept-Encoding");
            std::string value;
            for (auto it = range.first; it != range.second; ++it) value += it->second + ",";
            r.headers.erase("Accept-Encoding");
            if (!value.empty()) r.headers.emplace(kAcceptEncodingStash, value);
            // Nothing of a refused body is read: the connection closes instead.
            const BodyAdmission admission = AdmitBody(req, BodyCapOf(req, settings));
            // Unhandled passes the request on to its route; Handled sends the refusal without
            // running one.
            if (admission.status == 0) return httplib::Server::HandlerResponse::Unhandled;
            RefuseAndClose(res, admission.status, admission.text);
            return httplib::Server::HandlerResponse::Handled;
        });
        // A client that waits for "100 Continue" before its body hears the
        // refusal instead.
        http.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
            const BodyAdmission admission = AdmitBody(req, BodyCapOf(req, settings));
            // Returning 100 asks the client to send its body; any other status goes out as the
            // final answer.
            if (admission.status == 0) return 100;
            RefuseAndClose(res, admission.status, admission.text);
            return admission.status;
        });

        http.Get("/", [this](const httplib::Request& req, httplib::Response& res) { HandlePage(req, res); });
        http.Post("/api/event",
                  [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                      HandleEvent(req, res, reader);
                  });
        http.Post("/api/end",
                  [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                      std::string body;
                      if (!ReadCapped(reader, kMaxEndBody, body, res)) return;
                      HandleEnd(req, body, res);
                  });
        // The pattern admits only ids of 1 to 64 hexadecimal digits; any other address under this
        // path matches no route and ends as 404.
        http.Get(R"(/api/download/([0-9A-Fa-f]{1,64}))",
                 [this](const httplib::Request& req, httplib::Response& res) { HandleDownload(req, res); });
        http.Post(R"(/api/callback/([0-9A-Fa-f]{1,64}))",
                  [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                      HandleCallback(req, res, reader);
                  });
        auto endedPage = [this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            std::string page;
            // The result is ignored on purpose of keeping the page available: a missing ended.html
            // passes on an empty text to EndedPage.
            ReadFile(webRoot / "ended.html", page);
            Send(req, res,
                 detail::EndedPage(std::move(page), settings.title, settings.supportContact, settings.sessions.basePath),
                 "text/html; charset=utf-8");
        };
        http.Get("/ended", endedPage);
        http.Get("/invalid", endedPage);
        http.Get("/error", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            Send(req, res, ErrorPageText(), "text/html; charset=utf-8");
        });
        http.Get("/favicon.ico", [this](const httplib::Request& req, httplib::Response& res) {
            ServeFile(req, res, webRoot / "favicon.ico");
        });
        // A prefix added to the mounts in ServeStatic must have its first folder listed here too,
        // or its requests never get there.
        http.Get(R"(/(files|UploadFiles|fu|font-awesome|client|vendor)/.*)",
                 [this](const httplib::Request& req, httplib::Response& res) { ServeStatic(req, res); });

        http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            // Fills in a short text only where a handler set just a status, as ServeStatic does
            // for 404. Answers that already have a body or a streamed length stay as they are.
            if (res.body.empty() && !res.content_length_) {
                const std::string text = res.status == 404 ? "Not Found" : "Error " + std::to_string(res.status);
                res.set_content(text, "text/plain; charset=utf-8");
            }
        });
        // The message of the exception goes to the log only; the browser gets a general text.
        // Something thrown that is not a std::exception is logged as "unknown error".
        http.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown error";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            ServerLogTag("web", req.method + " " + req.path + " failed: " + what);
            res.status = 500;
            // The client script reads answers under /api/ as a list of operations, so it gets an
            // "end" operation instead of an HTML page it could not use.
            if (req.path.rfind("/api/", 0) == 0) {
                res.set_content(R"({"ops":[{"op":"end","reason":"error","message":"服务器内部错误，请稍后再试。"}]})",
                                "application/json; charset=utf-8");
            } else {
                res.set_content(ErrorPageText(), "text/html; charset=utf-8");
            }
        });
    }
};

namespace {
WebSettings WithCookieSecurity(WebSettings settings) {
    // With a certificate configured, session cookies are marked for HTTPS only. This has to happen
    // before Impl is built, because the session manager receives its settings in that constructor.
    if (!settings.certificateFile.empty()) settings.sessions.secureCookies = true;
    return settings;
}
}  // namespace

WebServer::WebServer(WebSettings settings, AppHooks hooks)
    : impl_(std::make_unique<Impl>(WithCookieSecurity(std::move(settings)), std::move(hooks))) {
    Impl& m = *impl_;
    m.startPath = m.settings.startPath.empty() ? fs::path(StartPath()) : fs::path(m.settings.startPath);
    if (!m.settings.webRoot.empty()) {
        m.webRoot = m.settings.webRoot;
    } else {
        std::error_code ec;
        // An installed system has a "web" folder beside its data; a development build without one
        // uses the folder in the source tree.
        m.webRoot = fs::is_directory(m.startPath / "web", ec) ? m.startPath / "web" : fs::path(TAVRIN_SOURCE_DIR) / "web";
    }
    // The handlers capture the address of Impl, which stays the same because it is held by
    // pointer.
    m.Routes();
}

WebServer::~WebServer() { Stop(); }

// Returns true only once the listener is really running. The steps depend on each other: limits
// and TLS before binding, binding before the thread, and the sweeper last, so that a failed start
// leaves none behind.
bool WebServer::Start() {
    Impl& m = *impl_;
    m.http.SetLimits({.headerDeadline = m.settings.headerDeadline,
                      .bodyDeadline = m.settings.bodyDeadline,
                      .bodyMinBytesPerSecond = m.settings.bodyMinBytesPerSecond});
    // Either file name alone asks for HTTPS. If that fails the server does not start, rather than
    // quietly serving plain HTTP.
    if (!m.settings.certificateFile.empty() || !m.settings.privateKeyFile.empty()) {
        std::string error;
        if (!m.http.UseTls(m.settings.certificateFile, m.settings.privateKeyFile, error)) {
            ServerLogTag("web", "HTTPS not started: " + error);
            return false;
        }
    }
    m.DefaultHeaders(m.http.Tls());
    int port = m.settings.port;
    // Port 0 lets the system choose a free one; Port() then reports the number actually taken.
    if (port == 0) {
        port = m.http.bind_to_any_port(m.settings.bindAddress);
        if (port <= 0) return false;
    } else if (!m.http.bind_to_port(m.settings.bindAddress, port)) {
        return false;
    }
    m.port = port;
    // Calling listen again on a listening socket only changes the queue length; the system may cap
    // the number lower.
    if (m.listenSocket >= 0) ::listen(m.listenSocket, 1024);  // a longer queue of new connections
    {
        std::lock_guard lock(m.stateMutex);
        // Set before the thread exists, so that Wait cannot see false and return too early, and
        // the thread's own reset always comes later.
        m.listening = true;
    }
    m.thread = std::thread([&m] {
        m.http.listen_after_bind();
        std::lock_guard lock(m.stateMutex);
        m.listening = false;
        m.stateChanged.notify_all();
    });
    // Polls about once a millisecond, up to 5000 times, which is at least five seconds. It gives
    // up early if the listener has already returned.
    for (int i = 0; i < 5000 && !m.http.is_running(); ++i) {
        std::lock_guard lock(m.stateMutex);
        if (!m.listening) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!m.http.is_running()) {
        Stop();
        return false;
    }
    m.sessions.StartSweeper(m.settings.sweepInterval);
    return true;
}

int WebServer::Port() const noexcept { return impl_->port; }

// Blocks until the listener thread has ended; returns at once if the server was never started.
void WebServer::Wait() {
    std::unique_lock lock(impl_->stateMutex);
    impl_->stateChanged.wait(lock, [this] { return !impl_->listening; });
}

// The listener is stopped and its thread joined first, so no new request can reach a session while
// the sweeper and then the sessions are ended. It may be called again, as the destructor does
// after an explicit Stop.
void WebServer::Stop() {
    Impl& m = *impl_;
    m.http.stop();
    if (m.thread.joinable()) m.thread.join();
    m.sessions.StopSweeper();
    m.sessions.EndAll();
}

SessionManager& WebServer::Sessions() noexcept { return impl_->sessions; }

const WebSettings& WebServer::Settings() const noexcept { return impl_->settings; }

}  // namespace tavrin::web
