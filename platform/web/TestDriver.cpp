/*
 * Plays the browser's part against a session in the same process, with no network or page
 * involved. Start creates the session and sends its first event; after that each user action
 * becomes an event that passes through Send to the session's Process. Collect then records what
 * the JSON answer asks the browser to do, such as script calls, downloads or the end of the
 * session. Values typed into controls wait in `pending_` until an event carries them. Functions
 * that read state look directly at the server-side controls and send nothing.
 */
#include "platform/web/TestDriver.h"

#include "platform/web/Controls.h"
#include "platform/web/Form.h"

#include <nlohmann/json.hpp>

namespace tavrin::web {

TestDriver::TestDriver(AppHooks hooks, Options options, SessionSettings sessions)
    : ownManager_(std::make_unique<SessionManager>(std::move(hooks), std::move(sessions))),
      manager_(ownManager_.get()),
      options_(std::move(options)) {}

// The manager is borrowed here and must outlive the driver, whose destructor may still call End on
// it.
TestDriver::TestDriver(SessionManager& manager, Options options) : manager_(&manager), options_(std::move(options)) {}

TestDriver::~TestDriver() {
    if (session_ && !ended_) manager_->End(session_->Id());
}

void TestDriver::Start() {
    RequestInfo info;
    info.remoteAddress = options_.remoteAddress;
    info.headers.emplace("User-Agent", options_.userAgent);
    for (auto& [k, v] : options_.headers) info.headers.emplace(k, v);
    for (auto& [k, v] : options_.cookies) info.cookies.emplace(k, v);
    std::map<std::string, std::string, std::less<>> params(options_.pageParams.begin(), options_.pageParams.end());
    // When Create refuses, `session_` stays null and the Send below throws "driver not started".
    session_ = manager_->Create(std::move(info), std::move(params));
    Params p;
    p.Set("width", std::to_string(options_.width));
    p.Set("height", std::to_string(options_.height));
    p.Set("userAgent", options_.userAgent);
    // An empty id marks an event of the page as a whole rather than of one control; Resize does
    // the same.
    Send("", "start", std::move(p));
}

Session& TestDriver::GetSession() {
    if (!session_) throw std::runtime_error("driver not started");
    return *session_;
}

void TestDriver::Collect(const EventAnswer& answer) {
    // Stored before parsing, so the raw answer can still be inspected after a parse error.
    lastAnswer_ = answer.json;
    for (auto& c : answer.setCookies) setCookies_.push_back(c);
    // With exceptions turned off, bad JSON gives a discarded value, which lets the error below
    // quote the answer.
    auto doc = nlohmann::json::parse(answer.json, nullptr, false);
    if (doc.is_discarded()) throw std::runtime_error("answer is not JSON: " + answer.json);
    // An answer object without "ops" gets a null entry here, and the loop runs zero times.
    // Operations of other kinds are passed over.
    for (auto& op : doc["ops"]) {
        const std::string kind = op.value("op", "");
        if (kind == "call") calls_.push_back({op.value("fn", ""), op.value("args", std::vector<std::string>{})});
        else if (kind == "download") downloadUrls_.push_back(op.value("url", ""));
        else if (kind == "end") {
            // From here on Send throws, and the destructor no longer ends the session.
            ended_ = true;
            endMessage_ = op.value("message", "");
        }
    }
}

void TestDriver::Send(std::string id, std::string name, Params params) {
    if (!session_) throw std::runtime_error("driver not started");
    if (ended_) throw std::runtime_error("session has ended");
    EventRequest request;
    request.seq = ++seq_;
    // As the browser does: an answer carries no values (the server would
    // refuse them while the box waits); they go with the next event.
    if (name != "answer") {
        request.values = std::move(pending_);
        // A moved-from container has no guaranteed content, so it is emptied explicitly before new
        // values are queued.
        pending_.clear();
    }
    request.id = std::move(id);
    request.name = std::move(name);
    request.params = std::move(params);
    Collect(session_->Process(request));
    // Done only after the answer has been collected, so the closing operations are recorded before
    // the session leaves the manager.
    manager_->FinishIfEnding(session_);
}

// Holds one value per control: setting "a" and then "ab" before any event leaves a single entry
// with "ab", in the place of the first.
void TestDriver::QueueValue(std::string id, ClientValue value) {
    for (auto& [k, v] : pending_) {
        if (k == id) {
            v = std::move(value);
            return;
        }
    }
    pending_.emplace_back(std::move(id), std::move(value));
}

Form* TestDriver::TopForm() { return GetSession().TopForm(); }

Control* TestDriver::Find(std::string_view name) {
    // "A.B.C": A as a whole name, then each further part inside the one before.
    const size_t dot = name.find('.');
    Control* found = FindOne(name.substr(0, dot));
    // For "A.B.C", `from` starts at 1 and gives "B", moves to 3 and gives "C", then becomes npos
    // and ends the loop. A part that is not found gives null and stops the search.
    for (size_t from = dot; found && from != std::string_view::npos;) {
        const size_t next = name.find('.', from + 1);
        const std::string_view part = name.substr(from + 1, next == std::string_view::npos ? next : next - from - 1);
        found = found->FindComponent(part);
        from = next;
    }
    return found;
}

Control* TestDriver::FindOne(std::string_view name) {
    Session& s = GetSession();
    // The top form goes first, so a name used on several forms means the one the user is working
    // with.
    if (Form* top = s.TopForm()) {
        if (SameText(top->Name(), name)) return top;
        if (Control* c = top->FindComponent(name)) return c;
    }
    // Shown forms before hidden ones, later forms first.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = s.Forms().rbegin(); it != s.Forms().rend(); ++it) {
            Form& f = **it;
            // Pass 0 takes only showing forms and pass 1 only hidden ones.
            if (f.Showing() != (pass == 0)) continue;
            if (SameText(f.Name(), name)) return &f;
            if (Control* c = f.FindComponent(name)) return c;
        }
    }
    return nullptr;
}

Control& TestDriver::Require(std::string_view name) { return Get<Control>(name); }

void TestDriver::SetText(std::string_view name, std::string text) {
    Control& c = Require(name);
    QueueValue(c.ClientId(), std::move(text));
    // Without a requested change event nothing is sent yet; the text travels with the next event,
    // for example a click.
    if (c.RequestedEvents() & kEvChange) Send(c.ClientId(), "change");
}

void TestDriver::SetChecked(std::string_view name, bool checked) {
    Control& c = Require(name);
    QueueValue(c.ClientId(), checked);
    if (c.RequestedEvents() & kEvChange) Send(c.ClientId(), "change");
}

void TestDriver::SelectIndex(std::string_view name, int index) {
    Control& c = Require(name);
    // The index is queued as a 64-bit integer, while SetText queues a string and SetChecked a
    // bool.
    QueueValue(c.ClientId(), int64_t{index});
    if (c.RequestedEvents() & kEvChange) Send(c.ClientId(), "change");
}

// Unlike the change events above, this is sent whether or not the control requested it, and it
// brings along the values queued so far.
void TestDriver::Click(std::string_view name) { Send(Require(name).ClientId(), "click"); }

void TestDriver::DblClick(std::string_view name) { Send(Require(name).ClientId(), "dblclick"); }

void TestDriver::PressEnter(std::string_view name) { Send(Require(name).ClientId(), "enter"); }

void TestDriver::Ajax(std::string_view name, std::string event, const std::vector<std::string>& pairs) {
    Params p;
    p.Set("event", std::move(event));
    for (auto& kv : pairs) {
        // Only the first equals sign splits: "a=b=c" gives key "a" with value "b=c", and "flag"
        // gives an empty value.
        const size_t eq = kv.find('=');
        if (eq == std::string::npos) p.Set(kv, "");
        else p.Set(kv.substr(0, eq), kv.substr(eq + 1));
    }
    Send(Require(name).ClientId(), "ajax", std::move(p));
}

void TestDriver::FireTimer(std::string_view name) { Send(Require(name).ClientId(), "timer"); }

// Sends the close event to the form, so its handling runs on the server as for a user's click.
void TestDriver::CloseTopForm() {
    Form* top = TopForm();
    if (!top) throw std::runtime_error("no form shown");
    Send(top->ClientId(), "close");
}

void TestDriver::Resize(int width, int height) {
    Params p;
    p.Set("width", std::to_string(width));
    p.Set("height", std::to_string(height));
    Send("", "resize", std::move(p));
}

const std::vector<PendingMessage>& TestDriver::Messages() { return GetSession().PendingMessages(); }

const PendingMessage& TestDriver::TopMessage() {
    auto& m = Messages();
    if (m.empty()) throw std::runtime_error("no message box shown");
    return m.front();
}

void TestDriver::AnswerMessage(ModalResult result) {
    const PendingMessage& m = TopMessage();
    Params p;
    // Any result other than Yes or No goes out as "ok".
    p.Set("result", result == ModalResult::Yes ? "yes" : result == ModalResult::No ? "no" : "ok");
    // Send takes the id by value, so it holds its own copy even if processing the answer removes
    // the message that `m` refers to.
    Send(m.id, "answer", std::move(p));
}

// Reads the rows from the grid object itself, so it reflects the events processed so far.
std::vector<GridRow> TestDriver::GridRows(std::string_view grid) { return Get<DBGrid>(grid).ShownRows(); }

std::vector<std::vector<std::string>> TestDriver::GridCells(std::string_view grid) {
    std::vector<std::vector<std::string>> cells;
    for (auto& row : GridRows(grid)) cells.push_back(row.cells);
    return cells;
}

void TestDriver::GridPage(std::string_view grid, int page) {
    Params p;
    p.Set("page", std::to_string(page));
    Send(Get<DBGrid>(grid).ClientId(), "page", std::move(p));
}

void TestDriver::GridSort(std::string_view grid, std::string field, bool descending) {
    Params p;
    p.Set("field", std::move(field));
    p.Set("dir", descending ? "desc" : "asc");
    Send(Get<DBGrid>(grid).ClientId(), "sort", std::move(p));
}

void TestDriver::GridSelectRow(std::string_view grid, int row) {
    Params p;
    p.Set("row", std::to_string(row));
    Send(Get<DBGrid>(grid).ClientId(), "row", std::move(p));
}

void TestDriver::GridTick(std::string_view grid, const std::vector<std::string>& keys, bool on) {
    Params p;
    // The keys travel as one list parameter, so several rows are ticked or cleared by a single
    // event.
    p.SetList("keys", keys);
    p.Set("on", on ? "true" : "false");
    Send(Get<DBGrid>(grid).ClientId(), "tick", std::move(p));
}

void TestDriver::GridTickPage(std::string_view grid, bool on) {
    Params p;
    p.Set("on", on ? "true" : "false");
    Send(Get<DBGrid>(grid).ClientId(), "tickpage", std::move(p));
}

void TestDriver::GridLink(std::string_view grid, std::string event, std::string_view params) {
    std::vector<std::string> pairs;
    size_t start = 0;
    // "a=1&&b=2" yields "a=1" and "b=2": the empty part between the ampersands is skipped. Nothing
    // is percent-decoded, so values reach the event exactly as written.
    while (start <= params.size()) {
        size_t end = params.find('&', start);
        if (end == std::string_view::npos) end = params.size();
        if (end > start) pairs.emplace_back(params.substr(start, end - start));
        start = end + 1;
    }
    Ajax(grid, std::move(event), pairs);
}

void TestDriver::GridCellCheck(std::string_view grid, int row, std::string field, int value) {
    Params p;
    // A cell's check box travels as an ajax event with this fixed event name, not as a queued
    // value.
    p.Set("event", "CellCheck");
    p.Set("row", std::to_string(row));
    p.Set("field", std::move(field));
    p.Set("value", std::to_string(value));
    Send(Get<DBGrid>(grid).ClientId(), "ajax", std::move(p));
}

std::string TestDriver::Caption(std::string_view name) { return Require(name).Caption(); }

std::string TestDriver::Text(std::string_view name) {
    Control& c = Require(name);
    // These types are asked first because what they show comes from their own accessors; other
    // controls give their "text" property if they have one, else their caption.
    if (auto* combo = dynamic_cast<ComboBox*>(&c)) return combo->Text();
    if (auto* date = dynamic_cast<DatePicker*>(&c)) return date->Value();
    if (auto* html = dynamic_cast<HtmlFrame*>(&c)) return html->Html();
    if (c.Prop("text")) return c.StringProp("text");
    return c.Caption();
}

const PropValue* TestDriver::Prop(std::string_view name, std::string_view prop) { return Require(name).Prop(prop); }

}  // namespace tavrin::web
