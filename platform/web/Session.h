#pragma once
// One browser session: its forms, its request context and its queue of
// browser operations. Requests of one session run one at a time; while one
// runs, CurrentSession() returns its session on that thread.
#include "platform/web/Form.h"
#include "platform/web/Types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrin::web {

class Session;
class SessionManager;

// Hooks by which the application plugs its session module and first form
// into the layer.
struct AppHooks {
    // Runs at the first request of a session, before the first form. Return
    // false to end the session; call session.End(message) to give the
    // message shown to the user.
    std::function<bool(Session&)> onSessionStart;
    // Creates and shows the first form (required).
    std::function<void(Session&)> showFirstForm;
    // Runs once when a session ends (timeout, End(), a new page load).
    std::function<void(Session&)> onSessionEnd;
    // Runs on the sweeper's thread, under the session's lock, when the session
    // has been idle for a while: the application may give back what it holds
    // for requests (its database connection) and take it again at the next.
    std::function<void(Session&)> onIdle;
    // Run around every request of a session (the application sets its own
    // thread-local accessors here).
    std::function<void(Session&)> onRequestBegin;
    std::function<void(Session&)> onRequestEnd;
};

// What the layer knows of the request being served.
struct RequestInfo {
    std::string remoteAddress;
    std::multimap<std::string, std::string> headers;  // names as sent
    std::map<std::string, std::string, std::less<>> cookies;
};

// A raw request reaching a callback URL. The listener checks the session's
// token (header X-Tavrin-Token or the query parameter "token") and the
// callback id before it reads a byte of the body; it then reads the body
// under the callback's limits. Files of a multipart body are streamed to
// disk as they arrive and never held in memory: each file part names the
// spooled file in `path`. The handler moves what it keeps; spooled files
// left behind are deleted once the handler returned.
struct CallbackRequest {
    struct Part {
        std::string name, filename, contentType;
        std::string content;  // the value of a field without a file name
        std::string path;     // files (a file name was sent): the spooled file
        uint64_t size = 0;    // bytes of the value or the file
        bool IsFile() const { return !path.empty(); }
    };
    std::string method;
    std::string contentType;
    std::string body;  // empty for multipart bodies: see parts
    std::vector<Part> parts;  // multipart/form-data fields and files
    std::map<std::string, std::string, std::less<>> query;
    std::multimap<std::string, std::string> headers;
};
// What a callback URL accepts. A body larger than maxBodyBytes is refused
// (413) before anything is written when its length is announced, else as
// soon as it grows past the cap; the same for one file over maxFileBytes.
struct CallbackLimits {
    uint64_t maxBodyBytes = 1u << 20;
    uint64_t maxFileBytes = 1u << 20;
    uint64_t maxFieldBytes = 64u << 10;  // a field without a file name (held in memory)
    std::string spoolFolder;             // where files are spooled ("" = the system's temporary folder)
};
struct CallbackResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};
using CallbackHandler = std::function<void(const CallbackRequest&, CallbackResponse&)>;

// A message box shown and not yet answered.
struct PendingMessage {
    std::string id;  // "m3"
    MessageKind kind;
    std::string text;
    std::string title;
    uint32_t serial = 0;  // 3 for "m3": the order of creation
};

// A download handed to the browser and not yet fetched.
struct PendingDownload {
    std::string id;
    std::string path;
    std::string name;
    bool removeAfter = false;
};

// One browser event (decoded from the JSON of the protocol).
struct EventRequest {
    int64_t seq = 0;
    std::vector<std::pair<std::string, ClientValue>> values;
    std::string id;    // control id, message id or ""
    std::string name;  // click, change, ajax, ...
    Params params;
};

struct EventAnswer {
    std::string json;                     // {"ops":[...]}
    std::vector<std::string> setCookies;  // Set-Cookie header values
};

class Session {
public:
    Session(SessionManager& manager, std::string id, std::string token, RequestInfo request,
            std::map<std::string, std::string, std::less<>> pageParams);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The id and token change at RenewIdentity(): read them as copies.
    std::string Id() const;
    std::string Token() const;
    // Address the session was created from (what the per-address cap counts).
    const std::string& Origin() const noexcept { return origin_; }

    // Signed-in sessions keep the long idle time; others end after a few
    // minutes without a request.
    void SetSignedIn(bool signedIn) noexcept { signedIn_ = signedIn; }
    bool SignedIn() const noexcept { return signedIn_; }
    // Gives the session a new id and token with the current answer (at
    // sign-in and sign-out), so that values seen before cannot be replayed.
    void RenewIdentity() noexcept { renewIdentity_ = true; }

    // ---- the request ------------------------------------------------------
    const std::string& RemoteAddress() const noexcept { return request_.remoteAddress; }
    // Header of the request being served, ignoring letter case; "" if absent.
    std::string RequestHeader(std::string_view name) const;
    std::string UserAgent() const { return RequestHeader("User-Agent"); }
    // Cookie sent by the browser (or set during this session).
    std::string Cookie(std::string_view name) const;
    bool HasCookie(std::string_view name) const;
    // Sets a cookie with Path=/; expiresDays 0 makes a browser-session cookie.
    void SetCookie(const std::string& name, const std::string& value, int expiresDays, bool httpOnly = false);
    // Parameters of the page address that started the session.
    std::string PageParam(std::string_view name) const;
    bool HasPageParam(std::string_view name) const;
    const std::map<std::string, std::string, std::less<>>& PageParams() const noexcept { return pageParams_; }
    // Size of the browser page as last reported (0 before).
    int PageWidth() const noexcept { return pageWidth_; }
    int PageHeight() const noexcept { return pageHeight_; }
    // Base path of the application's URLs ("/" at the root).
    const std::string& BasePath() const;

    // ---- forms ------------------------------------------------------------
    template <class F, class... A>
    F* CreateForm(A&&... args) {
        auto form = std::make_unique<F>(*this, std::forward<A>(args)...);
        F* raw = form.get();
        AdoptForm(std::move(form));
        return raw;
    }
    // The session's single instance of a form class, created on first use.
    template <class F>
    F& Single() {
        for (auto& f : forms_)
            if (auto* p = dynamic_cast<F*>(f.get()); p && typeid(*p) == typeid(F)) return *p;
        return *CreateForm<F>();
    }
    template <class F>
    F* FindForm() const {
        for (auto& f : forms_)
            if (auto* p = dynamic_cast<F*>(f.get())) return p;
        return nullptr;
    }
    Form* FindFormByName(std::string_view name) const;
    const std::vector<std::unique_ptr<Form>>& Forms() const noexcept { return forms_; }
    // Destroys a form (hidden first when shown).
    void DestroyForm(Form* form);
    // The topmost modal form when one is shown, else the shown main form.
    Form* TopForm() const;
    const std::vector<Form*>& ModalStack() const noexcept { return modalStack_; }
    // Control by client id ("c12"), nullptr when unknown.
    Control* FindControl(std::string_view clientId) const;

    // ---- browser operations -------------------------------------------------
    // Message box; `onAnswer` gets OK (warning/error/info) or Yes/No (confirm).
    // A box without `onAnswer` that repeats one the same request queued and
    // is still unanswered is not shown again (one failure, one message).
    // While any box waits for its answer, every other event of the session
    // is ignored.
    void MessageDlg(std::string text, MessageKind kind, std::function<void(ModalResult)> onAnswer = {},
                    std::string title = {});
    void ShowMessage(std::string text, std::function<void(ModalResult)> onAnswer = {});
    const std::vector<PendingMessage>& PendingMessages() const noexcept { return pendingMessages_; }
    // Calls a function of the browser client's own table by name, with
    // string arguments, after the answer's control changes. The browser runs
    // no script text from the server.
    void CallClient(std::string function, StringList args = {});
    // Offers a server file as a download under `downloadName`; with
    // removeAfter the file is deleted once sent (or when the session ends).
    void SendFile(std::string path, std::string downloadName, bool removeAfter = false);
    const std::vector<PendingDownload>& PendingDownloads() const noexcept { return downloads_; }
    // Explicit wait mask over a control (nullptr: the page).
    void ShowMask(const Control* target, std::string text);
    void HideMask(const Control* target);
    // selectText: the control's whole text is selected too (edits).
    void Focus(const Control& control, bool selectText = false);
    // Opens a popup menu at page pixels.
    void PopupAt(const Control& menu, int x, int y);
    // Ends the session after the current answer; the browser shows
    // `message` ("程序已退出." when empty) and then the ended-session page.
    void End(std::string message = {});
    bool Ending() const noexcept { return ending_; }
    const std::string& EndMessage() const noexcept { return endMessage_; }
    // Reloads the page in the browser (a new session).
    void Reload();

    // A URL that reaches `handler` with the raw request, while `form` lives.
    std::string RegisterCallback(Form& form, CallbackHandler handler, CallbackLimits limits = {});
    // The URL RegisterCallback gave stops working.
    void UnregisterCallback(std::string_view url);

    // ---- session data ----------------------------------------------------------
    // The application's session module.
    void SetData(std::shared_ptr<void> data) { data_ = std::move(data); }
    template <class T>
    T* Data() const {
        return static_cast<T*>(data_.get());
    }

    // The browser page changed its size.
    Signal<int /*width*/, int /*height*/> OnPageResize;

    // ---- used by the layer (server, test driver) --------------------------------
    // Runs one event through the security checks and handlers and returns
    // the answer. Takes the session's lock; `newRequest` (when given) becomes
    // the request context first.
    EventAnswer Process(const EventRequest& request, RequestInfo* newRequest = nullptr);
    // The limits of a callback URL; false when the callback id is unknown.
    bool CallbackLimitsOf(std::string_view callbackId, CallbackLimits& limits);
    // Runs a callback URL's handler under the session's lock; false when the
    // callback id is unknown.
    bool ProcessCallback(std::string_view callbackId, const CallbackRequest& request, CallbackResponse& response,
                         RequestInfo* newRequest = nullptr);
    // Takes a download out of the queue.
    bool TakeDownload(std::string_view id, PendingDownload& out);
    bool Started() const noexcept { return started_; }
    // The sweeper's idle hook ran since the last request.
    bool IdleReleased() const noexcept { return idleReleased_; }
    void SetIdleReleased() noexcept { idleReleased_ = true; }
    std::chrono::steady_clock::time_point LastActivity() const noexcept {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastActivity_.load()));
    }
    std::mutex& Mutex() noexcept { return mutex_; }
    // Releases the forms and the application's data (called once by the
    // manager when the session ends).
    void Shutdown();
    uint32_t NextControlId() noexcept { return ++lastControlId_; }
    SessionManager& Manager() const noexcept { return manager_; }

private:
    friend class Control;
    friend class Form;
    friend class detail::Renderer;
    friend class detail::Dispatcher;
    friend class SessionManager;

    struct CallbackEntry {
        Form* form;
        CallbackHandler handler;
        CallbackLimits limits;
    };

    void AdoptForm(std::unique_ptr<Form> form);
    void UpdateRequest(RequestInfo request);
    void RegisterControl(Control* control);
    void UnregisterControl(Control* control);
    void QueueRemove(uint32_t id) { removed_.push_back(id); }
    void QueueOp(std::string json) { ops_.push_back(std::move(json)); }
    void FormShown(Form* form, bool modal);
    void FormHidden(Form* form);
    void FormDestroyed(Form* form);
    bool EventAllowed(const Control& control) const;
    void ApplyValues(const EventRequest& request);
    void Dispatch(const EventRequest& request);
    void StartSession(const Params& params);
    void AnswerMessage(const std::string& id, const std::string& result);
    void PageResized(int width, int height);
    std::string Flush();

    SessionManager& manager_;
    mutable std::mutex identityMutex_;
    std::string id_;
    std::string token_;
    std::string origin_;
    std::atomic<bool> signedIn_{false};
    std::atomic<bool> idleReleased_{false};
    bool renewIdentity_ = false;
    RequestInfo request_;
    std::map<std::string, std::string, std::less<>> pageParams_;
    std::vector<std::string> pendingCookies_;
    int pageWidth_ = 0;
    int pageHeight_ = 0;

    std::vector<std::unique_ptr<Form>> forms_;
    std::vector<Form*> modalStack_;
    Form* mainForm_ = nullptr;  // the last form shown without modality
    std::unordered_map<uint32_t, Control*> controls_;
    uint32_t lastControlId_ = 0;

    std::string rejectedValue_;  // last control whose value was refused in this request
    std::string rejectedText_;   // and why, for the user
    std::vector<uint32_t> removed_;
    // Controls and forms deleted during a request; destroyed after it, so a
    // handler may delete its own control or form.
    std::vector<std::unique_ptr<Control>> graveyard_;
    std::vector<std::string> ops_;  // queued operations, as JSON objects
    std::vector<PendingMessage> pendingMessages_;
    std::vector<std::function<void(ModalResult)>> messageCallbacks_;  // parallel to pendingMessages_
    uint32_t lastMessageId_ = 0;
    uint32_t requestFirstMessage_ = 1;  // serial of the first box the running request may queue
    std::vector<PendingDownload> downloads_;
    std::map<std::string, CallbackEntry, std::less<>> callbacks_;

    std::shared_ptr<void> data_;
    bool started_ = false;
    bool ending_ = false;
    bool shutDown_ = false;
    bool failed_ = false;
    std::string endMessage_;
    std::string endReason_ = "ended";
    int64_t lastSeq_ = 0;
    EventAnswer lastAnswer_;
    // Read by the sweeper without the session's lock.
    std::atomic<std::chrono::steady_clock::rep> lastActivity_;
    void Touch() noexcept {
        lastActivity_ = std::chrono::steady_clock::now().time_since_epoch().count();
        idleReleased_ = false;
    }
    std::mutex mutex_;
};

// A cookie value as the browser sent it, decoded from the form SetCookie uses
// for values that are not plain cookie characters.
std::string DecodeCookieValue(std::string_view raw);

// The session of the request being served on this thread (nullptr outside).
Session* CurrentSession() noexcept;

// Sets CurrentSession() for a scope and runs the application's request hooks.
class SessionScope {
public:
    explicit SessionScope(Session& session);
    ~SessionScope();
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;

private:
    Session* previous_;
    Session& session_;
};

}  // namespace tavrin::web
