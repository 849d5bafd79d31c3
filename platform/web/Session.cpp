/*
 * Runs one browser session: takes an event, applies the field values sent with it, lets a control
 * or message box handle it, and answers with a JSON list of operations for the browser. Process
 * does this under the session mutex, with SessionScope making the session current for the thread.
 * Handlers change controls or queue operations; Flush then turns removed, new and changed
 * controls, followed by the queue, into the answer. Callback URLs come in through ProcessCallback
 * under the same mutex, but whatever they queue stays there until a later Flush. Forms destroyed
 * meanwhile wait in a graveyard until the handler has returned.
 */
#include "platform/web/Session.h"

#include "platform/web/SessionManager.h"
#include "platform/web/internal/Json.h"
#include "platform/base/Crypto.h"
#include "platform/base/ServerLog.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>

namespace tavrin::web {

namespace {

// The session this thread is working for, or null between requests; SessionScope sets it and puts
// the former value back.
thread_local Session* tlsSession = nullptr;

const char* const kDefaultEndMessage = "程序已退出.";
// Shown instead of the text of an unexpected exception, which goes to the log only. Process also
// pastes it unescaped into a JSON literal, so it must hold no quote, backslash or control
// character.
const char* const kGenericError = "服务器内部错误，请稍后再试。";

const char* DefaultTitle(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning: return "警告";
        case MessageKind::Error: return "错误";
        case MessageKind::Info: return "提示";
        case MessageKind::Confirm: return "确认";
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn when a new kind has no title.
    return "";
}

// Formats UTC time for a cookie's Expires: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". The day and
// month names follow the C time locale, so changing LC_TIME would change the header.
std::string HttpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// The name goes into the header unescaped, where a '=', ';' or line break would change its
// meaning; hence this narrow ASCII set. An empty name is refused too.
bool ValidCookieName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Log lines carry only the start of the id, because the whole id addresses the session in download
// and callback URLs. A shorter id is returned whole.
std::string ShortId(const std::string& id) { return id.substr(0, 8); }

// Cookie values may hold only cookie-octets, and the listener library
// percent-decodes request header values before we see them; a value with any
// other character (or '%', or a leading '~') therefore travels as "~" and its
// Base64 form.
std::string EncodeCookieValue(std::string_view value) {
    // "a b" becomes "~YSBi" because of the space, while "a-b" and the empty value stay as they
    // are. A value that starts with '~' itself has to be encoded, or DecodeCookieValue would take
    // it for Base64.
    bool plain = value.empty() || value.front() != '~';
    for (unsigned char c : value)
        if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\' || c == '%') plain = false;
    return plain ? std::string(value) : "~" + Base64Encode(value);
}

}  // namespace

// ---- rendering of answers ------------------------------------------------------

namespace detail {

// Writes controls as JSON and at the same time records what the browser now has: cleared dirty
// flags, sentEvents_ and rendered_. Output that is written but then lost leaves this record wrong,
// which is why Process orders a page reload when Flush throws.
class Renderer {
public:
    // Picks the JSON form by the type held in the variant. The last branch inserts its text as it
    // stands, so that text must already be valid JSON.
    static void WriteValue(JsonOut& j, const PropValue& v) {
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::monostate>) j.Null();
                else if constexpr (std::is_same_v<T, bool>) j.Bool(x);
                else if constexpr (std::is_same_v<T, int64_t>) j.Int(x);
                else if constexpr (std::is_same_v<T, double>) j.Double(x);
                else if constexpr (std::is_same_v<T, std::string>) j.String(x);
                else if constexpr (std::is_same_v<T, StringList>) {
                    j.BeginArray();
                    for (auto& s : x) j.String(s);
                    j.EndArray();
                } else j.Raw(x.text);
            },
            v);
    }

    // Writes the full list each time, so an event that is no longer wanted is dropped by its
    // absence. The caller must have the "props" object open.
    static void WriteEvents(JsonOut& j, uint32_t mask) {
        j.Key("events").BeginArray();
        if (mask & kEvClick) j.String("click");
        if (mask & kEvDblClick) j.String("dblclick");
        if (mask & kEvChange) j.String("change");
        if (mask & kEvEnter) j.String("enter");
        if (mask & kEvCellContext) j.String("cellcontext");
        j.EndArray();
    }

    // The whole control with its children, as in a "create".
    static void WriteControl(JsonOut& j, Control& c) {
        // Runs before anything is read from the control, so that a change it makes still goes into
        // this answer.
        c.BeforeFlush();
        j.BeginObject();
        j.Key("id").String(c.ClientId());
        j.Key("kind").String(c.kind_);
        j.Key("name").String(c.name_);
        j.Key("props").BeginObject();
        // Every property goes out here, dirty or not; clearing the flag keeps the next Diff from
        // sending it again.
        for (auto& slot : c.props_) {
            j.Key(slot.name);
            WriteValue(j, slot.value);
            slot.dirty = false;
        }
        c.sentEvents_ = c.EventMask();
        WriteEvents(j, c.sentEvents_);
        j.EndObject();
        j.Key("children").BeginArray();
        for (auto& child : c.children_) WriteControl(j, *child);
        j.EndArray();
        j.EndObject();
        // From now on Diff sends updates for this control instead of creating it a second time.
        c.rendered_ = true;
    }

    // Updates and creations below a control the browser already has.
    static void Diff(JsonOut& ops, Control& c) {
        c.BeforeFlush();
        const uint32_t mask = c.EventMask();
        // The event mask has no dirty flag; it is compared with the one last sent. A control with
        // neither a changed mask nor a dirty property writes nothing, but its children are still
        // visited.
        bool dirty = mask != c.sentEvents_;
        for (auto& slot : c.props_) dirty = dirty || slot.dirty;
        if (dirty) {
            ops.BeginObject().Key("op").String("update").Key("id").String(c.ClientId());
            ops.Key("props").BeginObject();
            for (auto& slot : c.props_) {
                if (!slot.dirty) continue;
                ops.Key(slot.name);
                WriteValue(ops, slot.value);
                slot.dirty = false;
            }
            if (mask != c.sentEvents_) {
                WriteEvents(ops, mask);
                c.sentEvents_ = mask;
            }
            ops.EndObject().EndObject();
        }
        // Going upwards keeps the indexes right: with A and B on screen and a new N between them,
        // N is created at index 1, and any sibling before it already exists in the browser by
        // then.
        for (size_t i = 0; i < c.children_.size(); ++i) {
            Control& child = *c.children_[i];
            if (child.rendered_) {
                Diff(ops, child);
            } else {
                ops.BeginObject().Key("op").String("create").Key("parent").String(c.ClientId());
                ops.Key("index").Int(static_cast<int64_t>(i)).Key("control");
                WriteControl(ops, child);
                ops.EndObject();
            }
        }
    }
};

}  // namespace detail

// ---- construction -------------------------------------------------------------

Session::Session(SessionManager& manager, std::string id, std::string token, RequestInfo request,
                 std::map<std::string, std::string, std::less<>> pageParams)
    : manager_(manager),
      id_(std::move(id)),
      token_(std::move(token)),
      request_(std::move(request)),
      pageParams_(std::move(pageParams)) {
    // Kept separately because UpdateRequest replaces request_ with each later request; this stays
    // the address the session was created from.
    origin_ = request_.remoteAddress;
    Touch();
}

// Returns a copy, since the id can change when the identity is renewed and a reference would
// outlive the lock. The separate mutex lets the id be read while an event holds mutex_, as
// SendFile does.
std::string Session::Id() const {
    std::lock_guard lock(identityMutex_);
    return id_;
}

std::string Session::Token() const {
    std::lock_guard lock(identityMutex_);
    return token_;
}

Session::~Session() {
    if (!shutDown_) Shutdown();
}

// Runs once: the flag is set first, so a nested call returns at once and Process and
// ProcessCallback refuse work from then on. It takes no lock itself.
void Session::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    {
        // Makes the session current while the end hook and the destructors of forms and controls
        // run.
        SessionScope scope(*this);
        if (manager_.Hooks().onSessionEnd) {
            // Nothing may escape, as this also runs from the destructor, where an exception would
            // end the program.
            try {
                manager_.Hooks().onSessionEnd(*this);
            } catch (const std::exception& e) {
                ServerLogTag("web", "session end failed: " + std::string(e.what()));
            } catch (...) {
                ServerLogTag("web", "session end failed");
            }
        }
        // The stack and mainForm_ point into forms_, so they are emptied before the forms are
        // freed.
        modalStack_.clear();
        mainForm_ = nullptr;
        graveyard_.clear();
        // Forms go in reverse order of creation: later dialogs may refer to
        // earlier forms.
        while (!forms_.empty()) forms_.pop_back();
        // Released after the forms, so that a form's destructor can still reach its callbacks and
        // the session data.
        callbacks_.clear();
        data_.reset();
    }
    // Only downloads never fetched are left here, as TakeDownload removes the others from the
    // list. The error code overload keeps a file that is already gone from throwing.
    std::error_code ec;
    for (auto& d : downloads_)
        if (d.removeAfter) std::filesystem::remove(d.path, ec);
    downloads_.clear();
}

// ---- request context ------------------------------------------------------------

std::string Session::RequestHeader(std::string_view name) const {
    for (auto& [k, v] : request_.headers)
        if (SameText(k, name)) return v;
    return {};
}

// A missing cookie and an empty one both give an empty string; HasCookie tells them apart.
std::string Session::Cookie(std::string_view name) const {
    auto it = request_.cookies.find(name);
    return it == request_.cookies.end() ? std::string() : it->second;
}

// Reverses EncodeCookieValue: "~YSBi" gives "a b". A lone "~", or a tail that is not Base64, comes
// back unchanged.
std::string DecodeCookieValue(std::string_view raw) {
    if (raw.size() > 1 && raw.front() == '~') {
        if (auto decoded = Base64Decode(raw.substr(1))) return *decoded;
    }
    return std::string(raw);
}

bool Session::HasCookie(std::string_view name) const { return request_.cookies.find(name) != request_.cookies.end(); }

// Queues the header for the next event answer and updates the request's own cookies, so that
// Cookie() sees the new value within the same request. An invalid name is ignored without notice.
void Session::SetCookie(const std::string& name, const std::string& value, int expiresDays, bool httpOnly) {
    if (!ValidCookieName(name)) return;
    std::string header = name + "=" + EncodeCookieValue(value) + "; Path=" + BasePath();
    // Zero days writes no expiry, which makes a cookie that lasts as long as the browser session.
    // 7 gives Max-Age=604800; -1 gives Max-Age=0 and a date one day back, which deletes the
    // cookie. The product is 64-bit because 24856 days in seconds no longer fit an int.
    if (expiresDays != 0) {
        const int64_t seconds = int64_t{expiresDays} * 86400;
        header += "; Max-Age=" + std::to_string(seconds < 0 ? 0 : seconds);
        header += "; Expires=" + HttpDate(std::time(nullptr) + (seconds < 0 ? -86400 : seconds));
    }
    header += "; SameSite=Lax";
    if (httpOnly) header += "; HttpOnly";
    if (manager_.Settings().secureCookies) header += "; Secure";
    pendingCookies_.push_back(std::move(header));
    if (expiresDays < 0) request_.cookies.erase(name);
    else request_.cookies[name] = value;
}

std::string Session::PageParam(std::string_view name) const {
    auto it = pageParams_.find(name);
    return it == pageParams_.end() ? std::string() : it->second;
}

bool Session::HasPageParam(std::string_view name) const { return pageParams_.find(name) != pageParams_.end(); }

const std::string& Session::BasePath() const { return manager_.Settings().basePath; }

void Session::UpdateRequest(RequestInfo request) { request_ = std::move(request); }

// ---- forms and controls ---------------------------------------------------------------

void Session::AdoptForm(std::unique_ptr<Form> form) { forms_.push_back(std::move(form)); }

Form* Session::FindFormByName(std::string_view name) const {
    for (auto& f : forms_)
        if (SameText(f->Name(), name)) return f.get();
    return nullptr;
}

// The form leaves every list now but is freed only at the end of the request, because the call may
// come from a handler of the form itself or of a control on it. A pointer not in the list, such as
// a form already destroyed, is ignored.
void Session::DestroyForm(Form* form) {
    auto it = std::find_if(forms_.begin(), forms_.end(), [&](auto& p) { return p.get() == form; });
    if (it == forms_.end()) return;
    // Removing a form in the browser also hides it: no "hide" op.
    form->showing_ = false;
    // A form created and destroyed within one event never reached the browser, so there is nothing
    // to remove there.
    if (form->rendered_) QueueRemove(form->Id());
    FormDestroyed(form);
    std::unique_ptr<Control> doomed = std::move(*it);
    forms_.erase(it);
    graveyard_.push_back(std::move(doomed));
}

// The newest modal form comes first, then the main form if it is showing, else null.
Form* Session::TopForm() const {
    if (!modalStack_.empty()) return modalStack_.back();
    return mainForm_ && mainForm_->showing_ ? mainForm_ : nullptr;
}

// Client ids are 'c' and a decimal number: "c12" finds control 12, while "c", "c12x" and a number
// beyond 32 bits give null. The text comes from the browser, so the whole of it must parse.
Control* Session::FindControl(std::string_view clientId) const {
    if (clientId.size() < 2 || clientId[0] != 'c') return nullptr;
    uint32_t id = 0;
    auto [end, ec] = std::from_chars(clientId.data() + 1, clientId.data() + clientId.size(), id);
    if (ec != std::errc() || end != clientId.data() + clientId.size()) return nullptr;
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// The map holds a plain pointer: a control must be unregistered before it is freed, or FindControl
// would return a dangling one.
void Session::RegisterControl(Control* control) { controls_[control->Id()] = control; }

void Session::UnregisterControl(Control* control) { controls_.erase(control->Id()); }

// A modal form goes on top of the stack; any other form replaces the main form. The "show" may be
// queued before the browser knows the form, as Flush writes creations ahead of queued operations.
void Session::FormShown(Form* form, bool modal) {
    if (modal) modalStack_.push_back(form);
    else mainForm_ = form;
    std::string op;
    detail::JsonOut j(op);
    j.BeginObject().Key("op").String("show").Key("id").String(form->ClientId()).Key("modal").Bool(modal).EndObject();
    QueueOp(std::move(op));
}

// Takes the form out wherever it stands in the stack, so a dialog below another one can close
// first. A main form that was replaced earlier is not brought back.
void Session::FormHidden(Form* form) {
    modalStack_.erase(std::remove(modalStack_.begin(), modalStack_.end(), form), modalStack_.end());
    if (mainForm_ == form) mainForm_ = nullptr;
    std::string op;
    detail::JsonOut j(op);
    j.BeginObject().Key("op").String("hide").Key("id").String(form->ClientId()).EndObject();
    QueueOp(std::move(op));
}

// Drops every plain pointer to the form. Its callback URLs go as well, so that a late request
// finds no handler instead of one working on a freed form.
void Session::FormDestroyed(Form* form) {
    modalStack_.erase(std::remove(modalStack_.begin(), modalStack_.end(), form), modalStack_.end());
    if (mainForm_ == form) mainForm_ = nullptr;
    for (auto it = callbacks_.begin(); it != callbacks_.end();) {
        if (it->second.form == form) it = callbacks_.erase(it);
        else ++it;
    }
}

// ---- browser operations ----------------------------------------------------------------

void Session::MessageDlg(std::string text, MessageKind kind, std::function<void(ModalResult)> onAnswer,
                         std::string title) {
    // Filled in before the duplicate test, which compares with stored titles that were filled in
    // the same way.
    if (title.empty()) title = DefaultTitle(kind);
    // Handlers of one event that meet the same failure (a list and the lists
    // that follow its current row) each report it: the user sees it once.
    if (!onAnswer) {
        // Only boxes of the current request count: if the last serial was 7 when it began,
        // requestFirstMessage_ is 8, and box 7 with the same text does not hold back a new one. A
        // message with a callback is never dropped, or its callback would be lost.
        for (const PendingMessage& p : pendingMessages_)
            if (p.serial >= requestFirstMessage_ && p.kind == kind && p.text == text && p.title == title) return;
    }
    PendingMessage m;
    m.serial = ++lastMessageId_;
    m.id = "m" + std::to_string(m.serial);
    m.kind = kind;
    m.text = std::move(text);
    m.title = std::move(title);
    std::string op;
    detail::JsonOut j(op);
    j.BeginObject().Key("op").String("message").Key("id").String(m.id).Key("kind").String(MessageKindName(kind));
    j.Key("text").String(m.text).Key("title").String(m.title).EndObject();
    QueueOp(std::move(op));
    // The two lists run in parallel, so an empty callback is stored too; AnswerMessage takes the
    // front of both.
    pendingMessages_.push_back(std::move(m));
    messageCallbacks_.push_back(std::move(onAnswer));
}

void Session::ShowMessage(std::string text, std::function<void(ModalResult)> onAnswer) {
    MessageDlg(std::move(text), MessageKind::Info, std::move(onAnswer));
}

void Session::CallClient(std::string function, StringList args) {
    std::string op;
    detail::JsonOut j(op);
    j.BeginObject().Key("op").String("call").Key("fn").String(function).Key("args").BeginArray();
    for (auto& a : args) j.String(a);
    j.EndArray().EndObject();
    QueueOp(std::move(op));
}

// Sends no data itself: it lists the file under a random id and gives the browser a URL to fetch
// it. The file must therefore stay in place after this returns.
void Session::SendFile(std::string path, std::string downloadName, bool removeAfter) {
    PendingDownload d;
    d.id = RandomHex(16);
    d.path = std::move(path);
    d.name = std::move(downloadName);
    d.removeAfter = removeAfter;
    std::string op;
    detail::JsonOut j(op);
    j.BeginObject().Key("op").String("download").Key("url").String(BasePath() + "api/download/" + d.id + "?s=" + Id());
    j.Key("name").String(d.name).EndObject();
    QueueOp(std::move(op));
    downloads_.push_back(std::move(d));
}

// Waits for a running event to finish, then moves the entry out, so each URL works once. From then
// on deleting a file marked removeAfter is up to the caller, as Shutdown no longer sees it.
bool Session::TakeDownload(std::string_view id, PendingDownload& out) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(downloads_.begin(), downloads_.end(), [&](auto& d) { return d.id == id; });
    if (it == downloads_.end()) return false;
    out = std::move(*it);
    downloads_.erase(it);
    Touch();
    return true;
}

void Session::ShowMask(const Control* target, std::string text) {
    std::string op;
    detail::JsonOut j(op);
    j.BeginObject().Key("op").String("mask").Key("id");
    if (target) j.String(target->ClientId());
    else j.Null();
    j.Key("text").String(text).EndObject();
    QueueOp(std::move(op));
}

void Session::HideMask(const Control* target) {
    std::string op;
    detail::JsonOut j(op);
    j.BeginObject().Key("op").String("mask").Key("id");
    if (target) j.String(target->ClientId());
    else j.Null();
    j.Key("off").Bool(true).EndObject();
    QueueOp(std::move(op));
}

void Session::Focus(const Control& control, bool selectText) {
    std::string op;
    detail::JsonOut j(op);
    j.BeginObject().Key("op").String("focus").Key("id").String(control.ClientId());
    if (selectText) j.Key("select").Bool(true);
    j.EndObject();
    QueueOp(std::move(op));
}

void Session::PopupAt(const Control& menu, int x, int y) {
    std::string op;
    detail::JsonOut j(op);
    j.BeginObject().Key("op").String("popup").Key("id").String(menu.ClientId());
    j.Key("x").Int(x).Key("y").Int(y).EndObject();
    QueueOp(std::move(op));
}

// Only marks the session: the running handler goes on, and Flush adds the "end" operation. The
// first call wins, so a later one cannot change the message.
void Session::End(std::string message) {
    if (ending_) return;
    ending_ = true;
    endMessage_ = message.empty() ? kDefaultEndMessage : std::move(message);
}

void Session::Reload() { QueueOp(R"({"op":"reload"})"); }

// Each call makes a new URL, and earlier ones stay valid until they are unregistered or their form
// is destroyed.
std::string Session::RegisterCallback(Form& form, CallbackHandler handler, CallbackLimits limits) {
    std::string id = RandomHex(16);
    callbacks_[id] = CallbackEntry{&form, std::move(handler), std::move(limits)};
    // Browser tabs are told apart by the session named in the address (a
    // cookie would be shared by every tab); more parameters follow with '&'.
    return BasePath() + "api/callback/" + id + "?s=" + Id();
}

// ---- event processing -------------------------------------------------------------------

bool Session::EventAllowed(const Control& control) const {
    // A message box waiting for its answer stands above every form: nothing
    // under it acts (or takes a value) until it is answered.
    if (!pendingMessages_.empty()) return false;
    if (!control.IsActive()) return false;
    const Form* form = control.OwnerForm();
    if (!form || !form->showing_) return false;
    // With dialogs open only the topmost one takes events; otherwise any showing form does.
    if (!modalStack_.empty()) return form == modalStack_.back();
    return true;
}

// Runs before Dispatch, so that a handler reads what the user has just typed. Refusals of the
// previous event are cleared first.
void Session::ApplyValues(const EventRequest& request) {
    rejectedValue_.clear();
    rejectedText_.clear();
    for (auto& [id, value] : request.values) {
        Control* c = FindControl(id);
        // Values for controls that are gone, take no values or may not act now are skipped
        // silently and do not count as refused.
        if (!c || !c->TakesValues() || !EventAllowed(*c)) continue;
        if (!c->ApplyClientValue(value)) {
            // With several refused values the last one is kept, which is enough for Dispatch to
            // hold the action back and show a reason.
            rejectedValue_ = id;
            rejectedText_ = c->RefusalText(value);
        }
    }
}

void Session::StartSession(const Params& params) {
    // Set before the hooks run, so a second "start" is ignored even when one of them throws. The
    // page size is stored first too, so that they can read it.
    started_ = true;
    pageWidth_ = static_cast<int>(params.GetInt("width", 0));
    pageHeight_ = static_cast<int>(params.GetInt("height", 0));
    const AppHooks& hooks = manager_.Hooks();
    bool ok = true;
    if (hooks.onSessionStart) ok = hooks.onSessionStart(*this);
    if (!ok) {
        // If the hook called End itself, this call does nothing and the hook's message stays;
        // otherwise an empty message becomes the default one.
        End(endMessage_);
        return;
    }
    if (!ending_ && hooks.showFirstForm) hooks.showFirstForm(*this);
}

void Session::PageResized(int width, int height) {
    if (width <= 0 || height <= 0) return;
    pageWidth_ = width;
    pageHeight_ = height;
    for (auto& f : forms_) {
        if (f->Maximized()) {
            f->SetWidth(width);
            f->SetHeight(height);
        }
    }
    OnPageResize.Emit(width, height);
    // Counts by index because a handler may create or destroy forms, which would invalidate
    // iterators into the vector.
    for (size_t i = 0; i < forms_.size(); ++i) {
        Form* f = forms_[i].get();
        if (f->showing_) f->OnPageResize.Emit(width, height);
    }
}

void Session::AnswerMessage(const std::string& id, const std::string& result) {
    // The browser shows the boxes one after another: only the oldest one is
    // on screen, and only its answer counts.
    if (pendingMessages_.empty() || pendingMessages_.front().id != id) return;
    // An answer that does not fit the kind of box is ignored, and the box keeps waiting.
    ModalResult r;
    if (pendingMessages_.front().kind == MessageKind::Confirm) {
        if (result == "yes") r = ModalResult::Yes;
        else if (result == "no") r = ModalResult::No;
        else return;
    } else {
        if (result != "ok") return;
        r = ModalResult::OK;
    }
    // The box is taken off both lists before its callback runs, so the callback can open another
    // message without disturbing the one being removed.
    auto callback = std::move(messageCallbacks_.front());
    pendingMessages_.erase(pendingMessages_.begin());
    messageCallbacks_.erase(messageCallbacks_.begin());
    if (callback) callback(r);
}

void Session::Dispatch(const EventRequest& request) {
    // An empty id means the event concerns the page itself, not a control; names other than these
    // two are ignored.
    if (request.id.empty()) {
        if (request.name == "start") {
            if (!started_) StartSession(request.params);
        } else if (request.name == "resize" && started_) {
            PageResized(static_cast<int>(request.params.GetInt("width", 0)),
                        static_cast<int>(request.params.GetInt("height", 0)));
        }
        return;
    }
    if (!started_) return;
    // Here the id names a message box, such as "m8", so it must be handled before the search for a
    // control.
    if (request.name == "answer") {
        AnswerMessage(request.id, request.params.Get("result"));
        return;
    }
    Control* c = FindControl(request.id);
    if (!c || !EventAllowed(*c)) return;
    // A change whose value did not fit the control changed nothing.
    if (request.name == "change" && rejectedValue_ == request.id) return;
    // Any other action waits until every value fits: a save never goes on
    // with a field silently left at its old value.
    if (!rejectedValue_.empty() && request.name != "change") {
        MessageDlg(rejectedText_, MessageKind::Warning);
        return;
    }
    c->HandleEvent(request.name, request.params);
}

std::string Session::Flush() {
    std::string out;
    out.reserve(512);
    detail::JsonOut j(out);
    j.BeginObject().Key("ops").BeginArray();
    // Removals go first, so that the indexes of the creations below count only what stays in the
    // browser.
    for (uint32_t id : removed_) j.BeginObject().Key("op").String("remove").Key("id").String("c" + std::to_string(id)).EndObject();
    removed_.clear();
    for (size_t i = 0; i < forms_.size(); ++i) {
        Form& form = *forms_[i];
        if (form.rendered_) {
            detail::Renderer::Diff(j, form);
        } else {
            j.BeginObject().Key("op").String("create").Key("parent").Null().Key("index").Int(static_cast<int64_t>(i));
            j.Key("control");
            detail::Renderer::WriteControl(j, form);
            j.EndObject();
        }
    }
    // Queued operations name controls by id, so they follow the creations: "show" or "focus" for a
    // new form would otherwise find nothing.
    for (auto& op : ops_) j.Raw(op);
    ops_.clear();
    // Comes last and is repeated in every later answer, as ending_ stays set.
    if (ending_) {
        j.BeginObject().Key("op").String("end").Key("reason").String(endReason_).Key("message").String(endMessage_).EndObject();
    }
    j.EndArray().EndObject();
    return out;
}

// Handles one event from start to answer while holding mutex_, so events and callbacks of one
// session run one at a time. Exceptions thrown by handlers become messages for the user and do not
// reach the caller.
EventAnswer Session::Process(const EventRequest& request, RequestInfo* newRequest) {
    std::lock_guard lock(mutex_);
    if (newRequest) UpdateRequest(std::move(*newRequest));
    if (shutDown_) {
        return EventAnswer{R"({"ops":[{"op":"end","reason":"invalid","message":"无效连接或连接服务器超时."}]})", {}};
    }
    Touch();
    // With lastSeq_ at 5, request 5 gets the stored answer again without running its handlers
    // twice, 4 gets an empty answer, and 6 or any higher number runs. Zero skips the check.
    if (request.seq != 0) {
        if (request.seq == lastSeq_) return lastAnswer_;  // a retried request
        if (request.seq < lastSeq_) return EventAnswer{R"({"ops":[]})", {}};
        lastSeq_ = request.seq;
    }

    SessionScope scope(*this);
    requestFirstMessage_ = lastMessageId_ + 1;
    // Taken before Dispatch, because StartSession sets started_.
    const bool starting = !started_ && request.name == "start";
    try {
        ApplyValues(request);
        Dispatch(request);
    } catch (const UserError& e) {
        ServerLogTag("web", "session " + ShortId(id_) + ": event " + request.name + " on " + request.id +
                                " stopped: " + e.what());
        // A failed start may leave no form to go on with, so the session ends with the text
        // instead of showing a box.
        if (starting) {
            ending_ = true;
            endReason_ = "error";
            endMessage_ = e.what();
        } else {
            MessageDlg(e.what(), MessageKind::Error);
        }
    } catch (const std::exception& e) {
        ServerLogTag("web", "session " + ShortId(id_) + ": event " + request.name + " on " + request.id +
                                " failed: " + e.what());
        failed_ = true;
    } catch (...) {
        ServerLogTag("web", "session " + ShortId(id_) + ": event " + request.name + " on " + request.id + " failed");
        failed_ = true;
    }
    if (failed_) {
        failed_ = false;
        if (starting) {
            ending_ = true;
            endReason_ = "error";
            endMessage_ = kGenericError;
        } else {
            MessageDlg(kGenericError, MessageKind::Error);
        }
    }

    // After the handlers and before Flush, so that the new id and token reach the browser in this
    // same answer.
    if (renewIdentity_ && !ending_) {
        renewIdentity_ = false;
        manager_.Renew(*this);
        std::string op;
        detail::JsonOut j(op);
        j.BeginObject().Key("op").String("session").Key("id").String(Id()).Key("token").String(Token()).EndObject();
        QueueOp(std::move(op));
    }

    EventAnswer answer;
    try {
        answer.json = Flush();
    } catch (const std::exception& e) {
        ServerLogTag("web", "session " + ShortId(id_) + ": answer failed: " + e.what());
        // Flush may have marked some controls as sent before it threw; the leftovers refer to a
        // page that is about to be replaced.
        ops_.clear();
        removed_.clear();
        // The browser's copy can no longer be trusted: a new page, unless this
        // was the first answer (a new page would fail the same way).
        answer.json = starting ? std::string(R"({"ops":[{"op":"end","reason":"error","message":")") + kGenericError +
                                     R"("}]})"
                               : std::string(R"({"ops":[{"op":"reload"}]})");
        if (starting) ending_ = true;
    }
    // No handler of a destroyed form is on the call stack any more, so the forms can be freed,
    // still with this session current.
    graveyard_.clear();
    answer.setCookies = std::move(pendingCookies_);
    // A moved-from vector has an unspecified content; clearing makes sure no cookie is sent twice.
    pendingCookies_.clear();
    lastAnswer_ = answer;
    return answer;
}

// Takes the whole URL or the bare id: "/app/api/callback/ab12?s=9f" is cut to "ab12". An unknown
// id is ignored.
void Session::UnregisterCallback(std::string_view url) {
    url = url.substr(0, url.find('?'));
    const size_t slash = url.rfind('/');
    auto it = callbacks_.find(url.substr(slash == std::string_view::npos ? 0 : slash + 1));
    if (it != callbacks_.end()) callbacks_.erase(it);
}

bool Session::CallbackLimitsOf(std::string_view callbackId, CallbackLimits& limits) {
    std::lock_guard lock(mutex_);
    if (shutDown_) return false;
    auto it = callbacks_.find(callbackId);
    if (it == callbacks_.end()) return false;
    // Copied out, since the entry may be gone once the lock is released; ProcessCallback looks the
    // id up again for that reason.
    limits = it->second.limits;
    return true;
}

bool Session::ProcessCallback(std::string_view callbackId, const CallbackRequest& request, CallbackResponse& response,
                              RequestInfo* newRequest) {
    // False means a closed session or an unknown id; a handler that throws still gives true, with
    // a 500 response. Unlike Process, this neither flushes nor sends cookies, so both wait for the
    // next event.
    std::lock_guard lock(mutex_);
    if (shutDown_) return false;
    if (newRequest) UpdateRequest(std::move(*newRequest));
    auto it = callbacks_.find(callbackId);
    if (it == callbacks_.end()) return false;
    Touch();
    SessionScope scope(*this);
    requestFirstMessage_ = lastMessageId_ + 1;
    CallbackHandler handler = it->second.handler;  // the handler may unregister itself
    try {
        handler(request, response);
    } catch (const std::exception& e) {
        ServerLogTag("web", "session " + ShortId(id_) + ": callback failed: " + e.what());
        response = CallbackResponse{500, "text/plain; charset=utf-8", kGenericError};
    } catch (...) {
        ServerLogTag("web", "session " + ShortId(id_) + ": callback failed");
        response = CallbackResponse{500, "text/plain; charset=utf-8", kGenericError};
    }
    graveyard_.clear();
    return true;
}

// ---- current session --------------------------------------------------------------------

Session* CurrentSession() noexcept { return tlsSession; }

// Remembers the former session so that scopes can nest, and makes the new one current before the
// hook runs.
SessionScope::SessionScope(Session& session) : previous_(tlsSession), session_(session) {
    tlsSession = &session;
    if (auto& hook = session.Manager().Hooks().onRequestBegin) {
        try {
            hook(session);
        } catch (const std::exception& e) {
            ServerLogTag("web", std::string("request hook failed: ") + e.what());
        }
    }
}

// The end hook still finds this session current; the former one comes back afterwards. Whatever
// the hook throws is swallowed, as a destructor must not let it out.
SessionScope::~SessionScope() {
    if (auto& hook = session_.Manager().Hooks().onRequestEnd) {
        try {
            hook(session_);
        } catch (...) {
        }
    }
    tlsSession = previous_;
}

}  // namespace tavrin::web
