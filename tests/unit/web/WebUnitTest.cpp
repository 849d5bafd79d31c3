// Escaping, answer JSON, layout, change tracking and session life of the web
// layer, driven through Session::Process like the listener does.
#include "platform/web/Controls.h"
#include "platform/web/Form.h"
#include "platform/web/Html.h"
#include "platform/web/Layout.h"
#include "platform/web/Server.h"
#include "platform/web/SessionManager.h"
#include "platform/web/TestDriver.h"
#include "platform/web/internal/Json.h"
#include "platform/web/internal/Protocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

using namespace tavrin::web;
using nlohmann::json;

// ---- escaping ------------------------------------------------------------

TEST(Escaping, HtmlEscapeTable) {
    // The input counts as raw text, never as markup that is already escaped: "&amp;" comes out as
    // "&amp;amp;". Both quote characters are replaced as well, so the result fits into an
    // attribute value, while UTF-8 text passes through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"张三", "张三"},
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {"a & b", "a &amp; b"},
        {"\"'", "&quot;&#39;"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"&amp;", "&amp;amp;"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(HtmlEscape(in), out) << in;
}

TEST(Escaping, JsStringTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "\"abc\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"line\nnext\r", "\"line\\nnext\\r\""},
        {"</script><script>", "\"\\u003C/script><script>\""},
        {"\x01", "\"\\u0001\""},
        {"a\u2028b", "\"a\\u2028b\""},
        {"修改密码", "\"修改密码\""},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(JsString(in), out) << in;
}

TEST(Escaping, AjaxLinkEscapesEverything) {
    EXPECT_EQ(AjaxLink("ModifyRecord", "ID=15", "修改"),
              "<a href=\"javascript:void(0);\" class=\"x-common-font\" data-ev=\"ModifyRecord\" data-p=\"ID=15\">修改</a>");
    // The quote after ID=1 would close the data-p attribute if it were copied as it stands. The
    // first two checks show that neither tag survives, in the parameter or in the caption; the
    // last one shows that the parameter is escaped, not dropped.
    const std::string link = AjaxLink("E", "ID=1\"><script>", "<b>");
    EXPECT_EQ(link.find("<script>"), std::string::npos);
    EXPECT_EQ(link.find("<b>"), std::string::npos);
    EXPECT_NE(link.find("data-p=\"ID=1&quot;&gt;&lt;script&gt;\""), std::string::npos);
}

TEST(Escaping, PercentCodingRoundTrip) {
    for (std::string s : {"", "abc", "演示.txt", "a b;c=d,e\"f%", "100%"}) EXPECT_EQ(PercentDecode(PercentEncode(s)), s);
    // Each UTF-8 byte gets its own uppercase %XX group, so the two characters become six groups,
    // while the dot and the ASCII letters stay readable.
    EXPECT_EQ(PercentEncode("演示.txt"), "%E6%BC%94%E7%A4%BA.txt");
    // "zz" is not hexadecimal and "%4" lacks its second digit, so both are copied through rather
    // than rejected.
    EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");  // broken sequences stay
}

TEST(AnswerJson, StringsAreSafeInsideScriptsAndParse) {
    std::string out;
    // The count 17 is the byte length of the literal: five single characters, nine for the closing
    // tag and three for U+2028 in UTF-8. It appears again in the comparison below, so a change to
    // the literal has to change both counts.
    detail::AppendJsonString(out, std::string("a\"\\\n\x02</script>\u2028", 17));
    EXPECT_EQ(out.find("</"), std::string::npos);
    // Parsing the result with an independent JSON library proves that the escaping loses nothing:
    // the same bytes come back.
    auto v = json::parse(out);
    EXPECT_EQ(v.get<std::string>(), std::string("a\"\\\n\x02</script>\u2028", 17));

    std::string numbers;
    detail::JsonOut j(numbers);
    // 0.0 / 0.0 gives NaN, which JSON cannot express, so the writer puts null in its place. The
    // commas come from the writer; the chain of calls only names the values.
    j.BeginArray().Double(1.5).Double(0.0 / 0.0).Int(-3).Bool(false).Null().EndArray();
    EXPECT_EQ(numbers, "[1.5,null,-3,false,null]");
}

// ---- decoding of requests --------------------------------------------------------

TEST(EventRequestParsing, Cases) {
    EventRequest r;
    // The values keep the order they have in the JSON text, which is why the checks below can
    // address them by position: c12 is entry 0 and c21 is entry 3.
    ASSERT_TRUE(detail::ParseEventRequest(
        R"({"seq":17,"values":{"c12":"张三","c13":true,"c20":3,"c21":null,"c22":1.5,"c23":[1]},
            "event":{"id":"c14","name":"tick","params":{"keys":["1",2],"on":true,"page":3}}})",
        r));
    EXPECT_EQ(r.seq, 17);
    ASSERT_EQ(r.values.size(), 5u);  // the array value is dropped
    EXPECT_EQ(std::get<std::string>(r.values[0].second), "张三");
    EXPECT_EQ(std::get<bool>(r.values[1].second), true);
    EXPECT_EQ(std::get<int64_t>(r.values[2].second), 3);
    // A null value keeps its entry as monostate, unlike the array c23, which leaves no entry at
    // all.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.values[3].second));
    EXPECT_EQ(r.id, "c14");
    EXPECT_EQ(r.name, "tick");
    // Parameters are read as text whatever their JSON type: the number 2 in the list becomes "2"
    // and the boolean becomes "true". GetInt gives the number for the same kind of entry.
    EXPECT_EQ(r.params.GetList("keys"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(r.params.Get("on"), "true");
    EXPECT_EQ(r.params.GetInt("page"), 3);

    // A request is refused when it is cut off, when its root is not an object, when the event is
    // absent or not an object, and when the event has no name. Each round parses into a fresh
    // request, so nothing is left over from the one before.
    for (const char* bad : {"", "[]", "{", R"({"seq":1})", R"({"event":{"id":"c1"}})", R"({"event":"click"})"}) {
        EventRequest x;
        EXPECT_FALSE(detail::ParseEventRequest(bad, x)) << bad;
    }
}

TEST(ClientAddress, OnlyTrustedProxiesAreBelievedAndOnlyForTheirOwnHops) {
    const std::vector<std::string> proxies{"10.0.0.5", "::1"};
    struct Case {
        const char* peer;
        const char* forwardedFor;
        const char* expected;
    } cases[] = {
        {"203.0.113.9", "198.51.100.1", "203.0.113.9"},          // a browser writing the header itself
        {"10.0.0.5", "", "10.0.0.5"},                            // the balancer's own check
        {"10.0.0.5", "198.51.100.1", "198.51.100.1"},            // one balancer
        {"10.0.0.5", "6.6.6.6, 198.51.100.1", "198.51.100.1"},   // a forged entry to the left is not reached
        {"10.0.0.5", "198.51.100.1, ::1", "198.51.100.1"},       // two trusted hops
        {"10.0.0.5", "198.51.100.1,0:0:0:0:0:0:0:1", "198.51.100.1"},  // a trusted hop in another spelling
        {"10.0.0.5", "2001:db8::7", "2001:db8::7"},
        {"10.0.0.5", "unknown", "10.0.0.5"},                     // malformed: stop at the last trusted hop
        {"10.0.0.5", "198.51.100.1, <script>", "10.0.0.5"},
        {"10.0.0.5", "198.51.100.1:4711", "10.0.0.5"},
        {"10.0.0.5", ",", "10.0.0.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::ClientAddress(c.peer, c.forwardedFor, proxies), c.expected)
            << c.peer << " / " << c.forwardedFor;
    // With no proxies listed the header counts for nothing, even from the peer that was believed
    // in the table above.
    EXPECT_EQ(detail::ClientAddress("10.0.0.5", "198.51.100.1", {}), "10.0.0.5");
}

TEST(ContentTypes, Table) {
    // The extension is compared without regard to case, as "A.WOFF2" shows. An unknown extension
    // and a name without one both fall back to application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"a.otf", "font/otf"},
        {"a.eot", "application/vnd.ms-fontobject"},
        {"a.ttf", "font/ttf"},
        {"a.woff", "font/woff"},
        {"A.WOFF2", "font/woff2"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"演示.txt", "text/plain; charset=utf-8"},
        {"noext", "application/octet-stream"},
        {"a.dbb", "application/octet-stream"},
    };
    for (auto& [name, type] : cases) EXPECT_EQ(MimeTypeOf(name), type) << name;
}

// ---- layout ----------------------------------------------------------------------

namespace {

// A session with a form to put controls on, without any browser.
struct Fixture {
    // The order of these members matters: each initializer uses the member above it, and
    // destruction runs the other way, so the session pointer is released before the manager goes.
    SessionManager manager{AppHooks{}};
    std::shared_ptr<Session> session = manager.Create({}, {});
    Form* form = session->CreateForm<Form>("F");
};

}  // namespace

TEST(Layout, AlignedChildrenShareTheClientArea) {
    Fixture f;
    f.form->SetClientSize(400, 300);
    auto* top = f.form->Add<Panel>("top");
    top->SetAlign(Align::Top);
    top->SetHeight(30);
    auto* hiddenTop = f.form->Add<Panel>("hiddenTop");
    hiddenTop->SetAlign(Align::Top);
    hiddenTop->SetHeight(50);
    hiddenTop->SetVisible(false);
    auto* bottom = f.form->Add<Panel>("bottom");
    bottom->SetAlign(Align::Bottom);
    bottom->SetHeight(20);
    auto* client = f.form->Add<Panel>("client");  // created before left/right, still fills the rest
    client->SetAlign(Align::Client);
    auto* left = f.form->Add<Panel>("left");
    left->SetAlign(Align::Left);
    left->SetWidth(50);
    auto* right = f.form->Add<Panel>("right");
    right->SetAlign(Align::Right);
    right->SetWidth(60);
    auto* fixed = f.form->Add<Button>("fixed");
    fixed->SetBounds(5, 6, 70, 28);
    auto* inner = client->Add<Panel>("inner");
    inner->SetAlign(Align::Top);
    inner->SetHeight(10);

    // Traced in numbers: top takes 30 and bottom 20 of the 300 high area, which leaves 250
    // starting at y 30. Left takes 50 and right 60 of the 400 width, which leaves 290 for client
    // starting at x 50. The hidden panel gets an empty rectangle and its height of 50 is not taken
    // off.
    EXPECT_EQ(LayoutRect(*top), (Rect{0, 0, 400, 30}));
    EXPECT_EQ(LayoutRect(*hiddenTop), (Rect{}));
    EXPECT_EQ(LayoutRect(*bottom), (Rect{0, 280, 400, 20}));
    EXPECT_EQ(LayoutRect(*left), (Rect{0, 30, 50, 250}));
    EXPECT_EQ(LayoutRect(*right), (Rect{340, 30, 60, 250}));
    EXPECT_EQ(LayoutRect(*client), (Rect{50, 30, 290, 250}));
    // A control without an alignment keeps the bounds it was given and takes no room from the
    // aligned ones.
    EXPECT_EQ(LayoutRect(*fixed), (Rect{5, 6, 70, 28}));
    // Rectangles are relative to the parent: inner starts at 0,0 although client itself starts at
    // 50,30.
    EXPECT_EQ(LayoutRect(*inner), (Rect{0, 0, 290, 10}));
}

// Rows and columns as a wide screen shows them: fixed and shared columns, a
// cell's span, a row of its own, a chosen column, a cell narrower than its
// columns, an invisible cell that takes no room, and the tallest cell
// setting its row's height.
TEST(Layout, GridCellsFillRowsInCreationOrder) {
    Fixture f;
    f.form->SetClientSize(400, 300);
    auto* grid = f.form->Add<Panel>("grid");
    grid->SetAlign(Align::Client);
    // A column width of 0 marks a shared column: what the fixed columns, gaps and padding leave
    // over is split evenly among those columns.
    SetGridLayout(*grid, {.columns = {60, 0, 60, 0}, .columnGap = 10, .rowGap = 5, .padding = {20, 8, 20, 8}});
    struct Case {
        const char* name;
        Cell cell;
        // Zero means that the loop below leaves the control's size alone, so the row shows what
        // the layout does with the default; in this table that gives a height of 22.
        int width = 0, height = 0;  // the control's own size
        bool visible = true;
        Rect expected;
    };
    // Shared columns: (400 - 40 - 120 - 30) / 2 = 105; starts 20, 90, 205, 275.
    const Case cases[] = {
        {"label", {}, 0, 0, true, {20, 8, 60, 22}},
        {"field", {}, 0, 0, true, {90, 8, 105, 22}},
        {"hidden", {}, 0, 0, false, {}},
        {"twoColumns", {.span = 2}, 0, 0, true, {205, 8, 175, 22}},
        {"wholeRow", {.span = 0}, 0, 40, true, {20, 35, 360, 40}},
        {"ownRow", {.newRow = true}, 0, 0, true, {20, 80, 60, 30}},
        {"tall", {}, 0, 30, true, {90, 80, 105, 30}},
        {"fourthColumn", {.column = 4, .justify = "end"}, 50, 0, true, {330, 80, 50, 30}},
        {"secondColumnNextRow", {.column = 2}, 0, 0, true, {90, 115, 105, 22}},
    };
    // The controls are all created before any rectangle is checked, because a later cell can
    // change an earlier one: tall sets the height of ownRow, which comes before it.
    std::vector<Control*> controls;
    for (const Case& c : cases) {
        auto* control = grid->Add<Label>(c.name);
        SetCell(*control, c.cell);
        if (c.width) control->SetWidth(c.width);
        if (c.height) control->SetHeight(c.height);
        control->SetVisible(c.visible);
        controls.push_back(control);
    }
    for (size_t i = 0; i < controls.size(); ++i) EXPECT_EQ(LayoutRect(*controls[i]), cases[i].expected) << cases[i].name;
    // The start of the last row, its height and the bottom padding.
    EXPECT_EQ(GridContentHeight(*grid, 400), 115 + 22 + 8);
    // The columns come back as configured, with 0 for the shared ones, not as the computed widths.
    EXPECT_EQ(GridColumns(*grid), (std::vector<int>{60, 0, 60, 0}));

    // A grid cell without a height of its own is as tall as its rows.
    auto* nested = grid->Add<Panel>("nested");
    SetCell(*nested, {.span = 0});
    SetGridLayout(*nested, {.columns = {0}, .rowGap = 4});
    nested->Add<Label>("a")->SetHeight(30);
    nested->Add<Label>("b");
    // The nested panel takes a new row at 115 + 22 + 5 = 142. Its height comes from its own two
    // rows: 30 + 4 + 22 = 56.
    EXPECT_EQ(LayoutRect(*nested), (Rect{20, 142, 360, 56}));
}

// ---- change tracking -------------------------------------------------------------------

namespace {

// Each button sets off one kind of change that the tests look for in the answer. The eight
// children and their order are part of the expectations: tests count them, take edt as child 0 and
// expect an added control at index 8.
struct CounterForm : Form {
    explicit CounterForm(Session& s) : Form(s, "CounterForm", FormKind::Main) {
        edt = Add<Edit>("edt");
        lbl = Add<Label>("lbl", "0");
        btn = Add<Button>("btn", "+1");
        btn->OnClick.Connect([this] { lbl->SetCaption(std::to_string(++clicks)); });
        add = Add<Button>("add", "add");
        add->OnClick.Connect([this] { Add<Label>("extra", "new"); });
        del = Add<Button>("del", "del");
        // The pointer is cleared because the label is gone. The handler of btn writes to lbl, so
        // btn must not be clicked after del.
        del->OnClick.Connect([this] { DeleteChild(lbl); lbl = nullptr; });
        same = Add<Button>("same", "same");
        // Writes back the text that is already there. Since this changes nothing itself, tests
        // also use the button to fetch changes they made on the form directly, outside any event.
        same->OnClick.Connect([this] { edt->SetText(edt->Text()); });
        fail = Add<Button>("fail", "fail");
        // The text is a marker: a test searches the answer for it to see whether exception details
        // reach the browser.
        fail->OnClick.Connect([] { throw std::runtime_error("secret detail 42"); });
        self = Add<Button>("self", "self");
        // The form goes while a handler of one of its own buttons is still running, so nothing may
        // follow this call in the handler.
        self->OnClick.Connect([this] { GetSession().DestroyForm(this); });
    }
    Edit* edt;
    Label* lbl;
    Button *btn, *add, *del, *same, *fail, *self;
    // Counts actual runs of the btn handler, which lets a test tell a repeated answer from a
    // repeated execution.
    int clicks = 0;
};

// Returns the hooks by value, so a test can add its own, such as onSessionEnd, before handing them
// to a driver or manager.
AppHooks CounterHooks() {
    AppHooks h;
    h.showFirstForm = [](Session& s) { s.CreateForm<CounterForm>()->Show(); };
    return h;
}

// Returns a copy, so the operations stay valid after the next event replaces the last answer. An
// answer that is not JSON throws here and fails the test.
json Ops(TestDriver& d) { return json::parse(d.LastAnswer())["ops"]; }

// Message boxes as handlers raise them. `fail` meets one failure three
// times (a list and the two lists that follow its row); `mixed` raises boxes
// that only look alike; `two` asks two questions at once.
struct MessagesForm : Form {
    explicit MessagesForm(Session& s) : Form(s, "MessagesForm", FormKind::Main) {
        Add<Button>("fail")->OnClick.Connect([this] {
            for (int i = 0; i < 3; ++i) GetSession().MessageDlg("操作数据库失败！", MessageKind::Error);
        });
        Add<Button>("mixed")->OnClick.Connect([this] {
            Session& s = GetSession();
            s.MessageDlg("X", MessageKind::Error);
            s.MessageDlg("X", MessageKind::Warning);
            s.MessageDlg("X", MessageKind::Error, {}, "另一个标题");
            s.MessageDlg("Y", MessageKind::Error);
            // Same kind, default title and text as the first box, but with a callback. Dropping it
            // as a repeat would mean that the callback never runs.
            s.MessageDlg("X", MessageKind::Error, [this](ModalResult) { answers += "X"; });
        });
        Add<Button>("two")->OnClick.Connect([this] {
            // Each callback appends its own mark, so the string records which question was
            // answered, how, and in what order.
            GetSession().MessageDlg("甲？", MessageKind::Confirm, [this](ModalResult r) {
                answers += r == ModalResult::Yes ? "甲是" : "甲否";
            });
            GetSession().MessageDlg("乙？", MessageKind::Confirm, [this](ModalResult r) {
                answers += r == ModalResult::Yes ? "乙是" : "乙否";
            });
        });
    }
    std::string answers;
};

AppHooks MessagesHooks() {
    AppHooks h;
    h.showFirstForm = [](Session& s) { s.CreateForm<MessagesForm>()->Show(); };
    return h;
}


}  // namespace

TEST(ChangeTracking, AnswersCarryOnlyWhatChanged) {
    TestDriver d(CounterHooks());
    d.Start();
    json ops = Ops(d);
    // The first answer holds one create operation with the form and its whole tree of children,
    // then the show. The size is asserted because the lines below index into the array.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0]["op"], "create");
    // A form has no parent control, so the client gets null here; a control added later names its
    // parent's id.
    EXPECT_TRUE(ops[0]["parent"].is_null());
    EXPECT_EQ(ops[0]["control"]["name"], "CounterForm");
    EXPECT_EQ(ops[0]["control"]["children"].size(), 8u);
    EXPECT_EQ(ops[1], json::parse(R"({"op":"show","id":"c1","modal":false})"));

    d.Click("btn");
    ops = Ops(d);
    // The click changed one property of one control, so neither the form nor the button appears in
    // the answer.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["op"], "update");
    EXPECT_EQ(ops[0]["id"], d.Get("lbl").ClientId());
    EXPECT_EQ(ops[0]["props"], json::parse(R"({"caption":"1"})"));

    // A value the browser sent is not echoed; setting it again changes nothing.
    d.SetText("edt", "abc");
    d.Click("same");
    EXPECT_EQ(Ops(d), json::array());
    EXPECT_EQ(d.Text("edt"), "abc");

    d.Click("add");
    ops = Ops(d);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["op"], "create");
    EXPECT_EQ(ops[0]["parent"], "c1");
    // The index is zero-based, so 8 places the new label after the eight children from the
    // constructor.
    EXPECT_EQ(ops[0]["index"], 8);
    EXPECT_EQ(ops[0]["control"]["props"]["caption"], "new");

    // The id is read before the delete, because the label can no longer be looked up by name
    // afterwards.
    const std::string lblId = d.Get("lbl").ClientId();
    d.Click("del");
    EXPECT_EQ(Ops(d), json::parse(R"([{"op":"remove","id":")" + lblId + R"("}])"));
    // The deleted control's id is dead: its events go nowhere.
    d.Send(lblId, "click");
    EXPECT_EQ(Ops(d), json::array());
}

TEST(ChangeTracking, EventsPropFollowsHandlers) {
    TestDriver d(CounterHooks());
    d.Start();
    auto& form = dynamic_cast<CounterForm&>(*d.TopForm());
    // Child 0 is edt. With no handler connected its list of events is empty, which tells the
    // client that there is nothing to report for it.
    EXPECT_EQ(json::parse(d.LastAnswer())["ops"][0]["control"]["children"][0]["props"]["events"], json::array());
    // The handler is connected outside any event, so the change waits for the next answer. The
    // click on same only fetches it.
    form.edt->OnChange.Connect([] {});
    d.Click("same");
    EXPECT_EQ(Ops(d)[0]["props"], json::parse(R"({"events":["change"]})"));
}

TEST(SessionRequests, RepeatedSeqGetsTheSameAnswerWithoutRunningTwice) {
    // The session is driven directly instead of through TestDriver, so that the test can choose
    // the sequence numbers itself.
    SessionManager m(CounterHooks());
    auto s = m.Create({}, {});
    EventRequest start;
    start.seq = 1;
    start.name = "start";
    s->Process(start);
    auto& form = dynamic_cast<CounterForm&>(*s->TopForm());
    EventRequest click;
    click.seq = 2;
    click.id = form.btn->ClientId();
    click.name = "click";
    const EventAnswer first = s->Process(click);
    // The same seq as the last processed request: the stored answer is returned and the handler
    // does not run again, so clicks stays at 1. This is what lets a client resend a request whose
    // answer got lost.
    const EventAnswer again = s->Process(click);
    EXPECT_EQ(form.clicks, 1);
    EXPECT_EQ(first.json, again.json);
    click.seq = 1;  // an old request arriving late
    // A seq below the last one is neither run nor given a stored answer; it gets an empty list of
    // operations.
    EXPECT_EQ(s->Process(click).json, R"({"ops":[]})");
    EXPECT_EQ(form.clicks, 1);
}

TEST(SessionRequests, FailingHandlerGivesGenericMessageAndTheSessionLives) {
    TestDriver d(CounterHooks());
    d.Start();
    d.Click("fail");
    EXPECT_EQ(d.LastAnswer().find("secret detail"), std::string::npos);
    // The exception is turned into a single error box on the session, and its own text appears
    // nowhere in the answer.
    ASSERT_EQ(d.Messages().size(), 1u);
    EXPECT_EQ(d.TopMessage().kind, MessageKind::Error);
    EXPECT_FALSE(d.Ended());
    d.AnswerMessage();
    d.Click("btn");
    // The count reaches 1 as usual, so the failed event left the form and its handlers working.
    EXPECT_EQ(d.Caption("lbl"), "1");
}

TEST(SessionRequests, FailingStartEndsTheSessionWithErrorReason) {
    AppHooks h;
    h.showFirstForm = [](Session&) { throw std::runtime_error("db password xyz"); };
    TestDriver d(h);
    d.Start();
    EXPECT_TRUE(d.Ended());
    auto ops = Ops(d);
    // Without a first form there is nothing to go back to, so a failure during the start ends the
    // session instead of showing a box. The end operation comes last, and the manager forgets the
    // session.
    EXPECT_EQ(ops.back()["op"], "end");
    EXPECT_EQ(ops.back()["reason"], "error");
    EXPECT_EQ(d.LastAnswer().find("xyz"), std::string::npos);
    EXPECT_EQ(d.Manager().Count(), 0u);
}

TEST(SessionRequests, RefusedStartEndsWithTheHooksMessage) {
    // Declared before the driver, so that it outlives the hooks that hold a reference to it.
    int ended = 0;
    AppHooks h;
    // Returning false refuses the start, and the text given to End is what the browser is told.
    // showFirstForm must then not run, which the FAIL in the next hook checks.
    h.onSessionStart = [](Session& s) {
        s.End("连接数据库失败！");
        return false;
    };
    h.showFirstForm = [](Session&) { FAIL() << "no form after a refused start"; };
    h.onSessionEnd = [&](Session&) { ++ended; };
    TestDriver d(h);
    d.Start();
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.EndMessage(), "连接数据库失败！");
    // The end hook runs once, although the session was both ended by the hook and refused by its
    // return value.
    EXPECT_EQ(ended, 1);
}

TEST(SessionRequests, HandlerMayDestroyItsOwnForm) {
    TestDriver d(CounterHooks());
    d.Start();
    // Copied beforehand, since the form no longer exists once the click is done.
    const std::string formId = d.TopForm()->ClientId();
    d.Click("self");
    EXPECT_EQ(Ops(d), json::parse(R"([{"op":"remove","id":")" + formId + R"("}])"));
    EXPECT_EQ(d.TopForm(), nullptr);
}

TEST(SessionRequests, CurrentSessionAndRequestHooksAroundHandlers) {
    Session* seen = nullptr;
    int begins = 0, ends = 0;
    AppHooks h = CounterHooks();
    h.onRequestBegin = [&](Session&) { ++begins; };
    h.onRequestEnd = [&](Session&) { ++ends; };
    TestDriver d(h);
    d.Start();
    // Connected in addition to the form's own handler, to look at the current session from inside
    // a running event.
    dynamic_cast<CounterForm&>(*d.TopForm()).btn->OnClick.Connect([&] { seen = CurrentSession(); });
    d.Click("btn");
    EXPECT_EQ(seen, &d.GetSession());
    // The current session is set only while a request runs; here, between requests, there is none.
    EXPECT_EQ(CurrentSession(), nullptr);
    // Two requests were made, the start and one click, and each is wrapped by one begin and one
    // end.
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(ends, 2);
}

// ---- cookies, sessions ---------------------------------------------------------------

TEST(MessageBoxes, OneFailureInOneEventShowsOneBox) {
    TestDriver d(MessagesHooks());
    d.Start();
    d.Click("fail");
    // The handler raised the same box three times in one event. The repeats are dropped on the
    // server, so they are missing from the driver's list of messages.
    ASSERT_EQ(d.Messages().size(), 1u);
    EXPECT_EQ(d.TopMessage().text, "操作数据库失败！");
    int sent = 0;
    // Counts the message operations in the raw answer; the comparison adds 0 or 1 for each
    // operation. This shows that the repeats were not sent at all.
    for (auto& op : Ops(d)) sent += op["op"] == "message";
    EXPECT_EQ(sent, 1) << d.LastAnswer();
    d.AnswerMessage();
    // An answered box does not hide the same failure met again.
    d.Click("fail");
    EXPECT_EQ(d.Messages().size(), 1u);
    d.AnswerMessage();

    // Only a true repeat goes: another kind, title or text stays, and so
    // does a box whose answer someone waits for.
    d.Click("mixed");
    std::vector<std::string> shown;
    for (auto& m : d.Messages()) shown.push_back(std::string(MessageKindName(m.kind)) + "|" + m.title + "|" + m.text);
    // Boxes raised without a title get one from their kind: 错误 for an error, 警告 for a warning. The
    // last entry equals the first and is kept because of its callback.
    EXPECT_EQ(shown, (std::vector<std::string>{"error|错误|X", "warning|警告|X", "error|另一个标题|X", "error|错误|Y",
                                               "error|错误|X"}));
}

TEST(MessageBoxes, OnlyTheBoxOnScreenIsAnswered) {
    TestDriver d(MessagesHooks());
    d.Start();
    auto& form = dynamic_cast<MessagesForm&>(*d.TopForm());
    d.Click("two");
    ASSERT_EQ(d.Messages().size(), 2u);
    Params yes;
    yes.Set("result", "yes");
    // Names the second box by its id while the first is still waiting. The answer is ignored: no
    // callback runs and both boxes stay.
    d.Send(d.Messages()[1].id, "answer", yes);  // the second box is not shown yet
    EXPECT_EQ(form.answers, "");
    EXPECT_EQ(d.Messages().size(), 2u);
    d.AnswerMessage(ModalResult::No);
    d.AnswerMessage(ModalResult::Yes);
    // Boxes are answered in the order they were raised: No went to the first question, Yes to the
    // second.
    EXPECT_EQ(form.answers, "甲否乙是");
    EXPECT_TRUE(d.Messages().empty());
}

// The browser runs no script text: the server names a client function and
// hands it data, however hostile the data is.
TEST(ClientCalls, NameAFunctionAndCarryDataOnly) {
    TestDriver d(CounterHooks());
    d.Start();
    Session& s = d.GetSession();
    const std::string hostile = "</script><script>alert(1)</script>\"');x=(\u2028";
    {
        // Outside a request the calls are made inside a SessionScope, and the block closes it
        // before the next event is processed. Both calls are kept and go out with that event's
        // answer, in the order they were made.
        SessionScope scope(s);
        s.CallClient("copyText", {hostile});
        s.CallClient("enableClipboardListener");
    }
    d.Click("same");
    // Both sides are compared after parsing, so the way the hostile text is escaped plays no part
    // here. The raw answer is searched separately below.
    EXPECT_EQ(Ops(d), json::parse(R"([{"op":"call","fn":"copyText","args":[)" + json(hostile).dump() +
                                  R"(]},{"op":"call","fn":"enableClipboardListener","args":[]}])"));
    EXPECT_EQ(d.LastAnswer().find("</script>"), std::string::npos);
    ASSERT_EQ(d.Calls().size(), 2u);
    EXPECT_EQ(d.Calls()[0].args, std::vector<std::string>{hostile});

    auto& form = dynamic_cast<CounterForm&>(*d.TopForm());
    form.lbl->SetClientEvent("afterrender", "postPageSize", {"PostWindowSize"});
    form.lbl->SetClientEvent("click", "paintBackground", {"red"});
    form.lbl->SetClientEvent("click", "paintBackground", {"blue"});  // replaces
    d.Click("same");
    // Listeners are kept by event name, one for each event: the second click entry took the place
    // of the first, while afterrender stayed beside it.
    EXPECT_EQ(Ops(d)[0]["props"]["listeners"],
              json::parse(R"({"afterrender":{"fn":"postPageSize","args":["PostWindowSize"]},
                              "click":{"fn":"paintBackground","args":["blue"]}})"));
    form.lbl->SetClientEvent("afterrender", "");
    d.Click("same");
    // The property is sent as a whole again, now without the afterrender entry, so the client can
    // replace its map instead of merging.
    EXPECT_EQ(Ops(d)[0]["props"]["listeners"], json::parse(R"({"click":{"fn":"paintBackground","args":["blue"]}})"));
}

TEST(Cookies, SetCookieHeadersAndReadBack) {
    TestDriver d(CounterHooks());
    d.Start();
    Session& s = d.GetSession();
    auto& form = dynamic_cast<CounterForm&>(*d.TopForm());
    // The cookies are set inside a handler, so that their headers go out with the answer to the
    // click.
    form.btn->OnClick.Connect([&] {
        s.SetCookie("CKTAVRINCRMLoginSavePass", "1", 30);
        s.SetCookie("Token", "a;b c=", 30, true);
        s.SetCookie("bad name", "x", 1);
        s.SetCookie("Gone", "", -1);
    });
    d.Click("btn");
    const auto& headers = d.SetCookies();
    // Four calls give three headers: a name with a space is not valid for a cookie, and that call
    // adds nothing.
    ASSERT_EQ(headers.size(), 3u);
    // The lifetime is given in days: 30 * 86400 = 2592000 seconds. Comparing rfind(..., 0) with 0
    // tests for a prefix, which leaves the changing Expires date out of the check.
    EXPECT_EQ(headers[0].rfind("CKTAVRINCRMLoginSavePass=1; Path=/; Max-Age=2592000; Expires=", 0), 0u);
    EXPECT_EQ(headers[0].find("HttpOnly"), std::string::npos);
    // A value with characters that a cookie cannot carry is sent as "~" followed by its Base64
    // form: "a;b c=" becomes YTtiIGM9. The plain "1" above goes out as it is.
    EXPECT_EQ(headers[1].rfind("Token=~YTtiIGM9; Path=/;", 0), 0u);
    EXPECT_NE(headers[1].find("; HttpOnly"), std::string::npos);
    // A negative number of days becomes Max-Age=0, which makes the browser delete the cookie.
    EXPECT_EQ(headers[2].rfind("Gone=; Path=/; Max-Age=0;", 0), 0u);
    EXPECT_EQ(s.Cookie("Token"), "a;b c=");
    EXPECT_FALSE(s.HasCookie("Gone"));
    // Whatever the value, the browser sends back what decodes to it.
    form.btn->OnClick.DisconnectAll();
    // The values include ones that look encoded already. "~x" begins with the marker itself and
    // "%41" could be taken for percent coding; both have to come back as the text they are.
    for (std::string v : {"", "1", "abc=", "QUJD+/==", "~x", "100%", "%41", "a;b", "演示", "\"q\""}) {
        // The connection lasts for one round of the loop, so each click runs a single setter and
        // the reference to v never outlives its value.
        ScopedConnection setV = form.btn->OnClick.Connect([&] { s.SetCookie("V", v, 1); });
        d.Click("btn");
        const std::string& h = d.SetCookies().back();
        // The header begins with "V=", so the value starts at index 2 and ends before the first
        // semicolon.
        const std::string sent = h.substr(2, h.find(';') - 2);
        EXPECT_EQ(sent.find_first_of("%;,\" "), std::string::npos) << sent;
        EXPECT_EQ(DecodeCookieValue(sent), v) << v;
    }
}

TEST(Sessions, IdleSessionsEndOnceAndBusyOnesStay) {
    int ended = 0;
    AppHooks h = CounterHooks();
    h.onSessionEnd = [&](Session&) { ++ended; };
    SessionSettings settings;
    settings.idleTimeout = std::chrono::milliseconds(1000);
    settings.unstartedTimeout = std::chrono::milliseconds(100);
    SessionManager m(h, settings);
    auto started = m.Create({}, {});
    EventRequest start;
    start.name = "start";
    started->Process(start);
    auto unstarted = m.Create({}, {});
    auto busy = m.Create({}, {});
    busy->Process(start);
    // The sweep takes the time as an argument, so the test moves the clock forward instead of
    // waiting.
    const auto now = std::chrono::steady_clock::now();

    // At 500 ms the unstarted page is past its limit of 100 ms, while the two started sessions are
    // still within their 1000 ms.
    EXPECT_EQ(m.SweepIdle(now + std::chrono::milliseconds(500)), 1u);  // only the page that never started
    EXPECT_EQ(m.Find(unstarted->Id()), nullptr);
    {
        std::lock_guard lock(busy->Mutex());  // a request is running
        // Both started sessions are overdue at 1500 ms, but only one is ended. The sweep has to
        // pass over a session whose mutex is taken instead of waiting for it; waiting would hang
        // here, as this same thread holds the lock.
        EXPECT_EQ(m.SweepIdle(now + std::chrono::milliseconds(1500)), 1u);
    }
    EXPECT_EQ(m.Find(started->Id()), nullptr);
    EXPECT_NE(m.Find(busy->Id()), nullptr);
    // The page that never started counts too: the end hook runs for it as for any other ended
    // session.
    EXPECT_EQ(ended, 2);
    // An ended session refuses further events.
    EventRequest click;
    click.name = "click";
    click.id = "c3";
    // The shared pointer keeps the object alive after the manager has dropped it, so a late event
    // can still arrive and is refused with the fixed answer.
    EXPECT_EQ(started->Process(click).json, detail::kInvalidAnswer);
    m.EndAll();
    EXPECT_EQ(ended, 3);
}

TEST(Sessions, NobodySignedInEndsSoonSignedInGiveBackTheirResourcesWhenIdle) {
    int ended = 0, released = 0;
    AppHooks h = CounterHooks();
    h.onSessionEnd = [&](Session&) { ++ended; };
    h.onIdle = [&](Session&) { ++released; };
    SessionSettings settings;
    settings.idleTimeout = std::chrono::hours(24);
    settings.signedOutIdleTimeout = std::chrono::minutes(5);
    settings.releaseAfter = std::chrono::minutes(1);
    SessionManager m(h, settings);
    EventRequest start;
    start.name = "start";
    auto anonymous = m.Create({}, {});
    anonymous->Process(start);
    auto member = m.Create({}, {});
    member->Process(start);
    // Signing in is what moves this session from the five-minute limit to the 24-hour one.
    member->SetSignedIn(true);
    const auto now = std::chrono::steady_clock::now();

    struct Step {
        std::chrono::minutes after;
        // This number is for the single step, while the released count next to it is the total
        // since the start.
        size_t endedNow;
        int releasedSoFar;
        bool anonymousAlive, memberAlive;
    };
    const Step steps[] = {
        {std::chrono::minutes(0), 0, 0, true, true},
        {std::chrono::minutes(2), 0, 2, true, true},  // both idle a while: the hook runs once each
        {std::chrono::minutes(3), 0, 2, true, true},  // ... and not again while they stay idle
        {std::chrono::minutes(6), 1, 2, false, true},
        {std::chrono::minutes(600), 0, 2, false, true},
    };
    // The steps depend on each other and must run in order of time. At 2 minutes both sessions are
    // past releaseAfter, so the total is 2. At 6 minutes the anonymous one passes its 5 minutes
    // and ends. At 600 minutes the member is 10 hours idle, still under its 24.
    for (auto& step : steps) {
        EXPECT_EQ(m.SweepIdle(now + step.after), step.endedNow) << step.after.count();
        EXPECT_EQ(released, step.releasedSoFar) << step.after.count();
        EXPECT_EQ(m.Find(anonymous->Id()) != nullptr, step.anonymousAlive) << step.after.count();
        EXPECT_EQ(m.Find(member->Id()) != nullptr, step.memberAlive) << step.after.count();
    }
    // A request makes the session active again: the hook may run again later.
    EventRequest click;
    click.name = "click";
    member->Process(click);
    // The time is taken afresh, because the click has restarted the idle period. Two minutes from
    // now is past releaseAfter again, so the hook runs a third time in all.
    m.SweepIdle(std::chrono::steady_clock::now() + std::chrono::minutes(2));
    EXPECT_EQ(released, 3);
    EXPECT_EQ(ended, 1);
}

namespace {
RequestInfo From(const char* address) {
    RequestInfo r;
    r.remoteAddress = address;
    return r;
}
}  // namespace

TEST(Sessions, AFloodOfPagesPushesOutItsOwnPagesNotOthersSessions) {
    SessionSettings settings;
    settings.maxSessions = 6;
    settings.maxSessionsPerAddress = 3;
    SessionManager m(CounterHooks(), settings);
    EventRequest start;
    start.name = "start";
    using Refusal = SessionManager::Refusal;

    // Behind one address (a NAT): a colleague signed in, one at the sign-in
    // form, then a flood of pages that never start.
    auto member = m.Create(From("10.0.0.1"), {});
    member->Process(start);
    member->SetSignedIn(true);
    auto signingIn = m.Create(From("10.0.0.1"), {});
    signingIn->Process(start);
    std::vector<std::shared_ptr<Session>> flood;
    for (int i = 0; i < 10; ++i) {
        // Starts with a value other than the expected one, so the check below proves that Create
        // writes None on success.
        Refusal why = Refusal::Server;
        flood.push_back(m.Create(From("10.0.0.1"), {}, &why));
        ASSERT_NE(flood.back(), nullptr) << i;
        EXPECT_EQ(why, Refusal::None);
    }
    // The address keeps its cap of pages nobody signed in to; the flood
    // replaced its own unstarted pages, the started sign-in page stayed.
    EXPECT_NE(m.Find(member->Id()), nullptr);
    EXPECT_NE(m.Find(signingIn->Id()), nullptr);
    // The signed-in member does not count towards the cap of 3 for its address. The other three
    // are the sign-in page and two pages of the flood: the first two fitted in, and each later one
    // pushed out an earlier one.
    EXPECT_EQ(m.Count(), 4u);
    // The vector still owns the object; Find returns null because the manager no longer knows the
    // session.
    EXPECT_EQ(m.Find(flood[0]->Id()), nullptr);
    EXPECT_NE(m.Find(flood[9]->Id()), nullptr);

    // Two more addresses fill the server; then a newcomer's page takes the
    // place of one of the largest address's pages, never a signed-in one.
    auto b = m.Create(From("10.0.0.2"), {});
    auto c = m.Create(From("10.0.0.3"), {});
    ASSERT_TRUE(b && c);
    // The four sessions of the first address and these two reach maxSessions, so the next page can
    // only come in by replacing one.
    EXPECT_EQ(m.Count(), 6u);
    auto newcomer = m.Create(From("10.0.0.4"), {});
    ASSERT_NE(newcomer, nullptr);
    // One page went out and one came in. The first address has the most pages, so it gives one up,
    // while the single pages of the other addresses stay.
    EXPECT_EQ(m.Count(), 6u);
    EXPECT_NE(m.Find(member->Id()), nullptr);
    EXPECT_NE(m.Find(b->Id()), nullptr);
    EXPECT_NE(m.Find(c->Id()), nullptr);
    // The flood's pages that never started went before the sign-in page.
    EXPECT_NE(m.Find(signingIn->Id()), nullptr);

    // Pages busy with a request, or signed in, are never pushed out: with
    // nothing left to replace, the page is refused and says which cap.
    SessionSettings tiny;
    tiny.maxSessions = 2;
    tiny.maxSessionsPerAddress = 1;
    SessionManager full(CounterHooks(), tiny);
    auto busy = full.Create(From("10.0.0.1"), {});
    auto signedIn = full.Create(From("10.0.0.2"), {});
    // This page never started, yet being signed in is enough to protect it from being replaced.
    signedIn->SetSignedIn(true);
    Refusal why = Refusal::None;
    {
        std::lock_guard lock(busy->Mutex());  // a request is running
        // The cap of one page for this address is used up by a session that is busy and so cannot
        // be replaced; the refusal names the address.
        EXPECT_EQ(full.Create(From("10.0.0.1"), {}, &why), nullptr);
        EXPECT_EQ(why, Refusal::Address);
        // This address has no page yet, so its own cap is not the obstacle. The server is full
        // with one busy and one signed-in session, and the refusal names the server.
        EXPECT_EQ(full.Create(From("10.0.0.3"), {}, &why), nullptr);
        EXPECT_EQ(why, Refusal::Server);
    }
    // An ended session makes room again.
    full.End(signedIn->Id());
    EXPECT_NE(full.Create(From("10.0.0.3"), {}, &why), nullptr);
    EXPECT_EQ(why, Refusal::None);
}

TEST(Sessions, RenewedSessionsAnswerOnlyToTheirNewIdAndToken) {
    SessionManager m(CounterHooks());
    auto s = m.Create({}, {});
    EventRequest start;
    start.name = "start";
    s->Process(start);
    // Copies taken before the renewal, to compare with afterwards.
    const std::string oldId = s->Id(), oldToken = s->Token();
    s->RenewIdentity();
    EventRequest click;
    click.name = "click";
    click.seq = 2;
    const std::string answer = s->Process(click).json;
    EXPECT_NE(s->Id(), oldId);
    EXPECT_NE(s->Token(), oldToken);
    EXPECT_EQ(s->Id().size(), 32u);
    // The browser learns its new id and token from a session operation in the next answer. Without
    // it, the browser would go on sending the old id, which the manager no longer finds.
    EXPECT_NE(answer.find(R"({"op":"session","id":")" + s->Id() + R"(","token":")" + s->Token() + "\"}"),
              std::string::npos)
        << answer;
    EXPECT_EQ(m.Find(oldId), nullptr);
    // The manager finds the same object under the new id, so the form and its state carry over.
    EXPECT_EQ(m.Find(s->Id()), s);
    // Only once.
    click.seq = 3;
    // The seq had to be raised for this check: repeating 2 would return the stored answer, which
    // still holds the session operation.
    EXPECT_EQ(s->Process(click).json.find("\"session\""), std::string::npos);
}

TEST(Sessions, IdsAndTokensAreRandom128Bit) {
    SessionManager m(AppHooks{});
    auto a = m.Create({}, {});
    auto b = m.Create({}, {});
    EXPECT_EQ(a->Id().size(), 32u);
    EXPECT_EQ(a->Token().size(), 32u);
    EXPECT_NE(a->Id(), b->Id());
    EXPECT_NE(a->Token(), b->Token());
    // Id and token are separate values, so knowing a session's id does not give away its token.
    EXPECT_NE(a->Id(), a->Token());
}
