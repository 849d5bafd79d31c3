#pragma once
// A user without a browser: opens a session and acts on it by component
// names. Every action becomes an event request that runs through the same
// dispatch and security checks as one arriving over HTTP.
#include "platform/web/DBGrid.h"
#include "platform/web/SessionManager.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin::web {

// What the driver's "browser" sends.
struct DriverOptions {
    std::string remoteAddress = "127.0.0.1";
    std::string userAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
    std::map<std::string, std::string> cookies;     // sent by the browser
    std::map<std::string, std::string> pageParams;  // query of the page address
    std::vector<std::pair<std::string, std::string>> headers;
    int width = 1280;
    int height = 800;
};

// A client function the browser was told to call (Session::CallClient).
struct ClientCall {
    std::string function;
    std::vector<std::string> args;
};

class TestDriver {
public:
    using Options = DriverOptions;

    // A driver with a session table of its own.
    explicit TestDriver(AppHooks hooks, Options options = {}, SessionSettings sessions = {});
    // A driver that opens its session in a shared table (several users).
    TestDriver(SessionManager& manager, Options options = {});
    ~TestDriver();
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    // Loads the page and sends the first event.
    void Start();
    Session& GetSession();
    SessionManager& Manager() noexcept { return *manager_; }
    // The session has ended (the browser was sent "end").
    bool Ended() const noexcept { return ended_; }
    const std::string& EndMessage() const noexcept { return endMessage_; }

    // ---- finding ----------------------------------------------------------
    Form* TopForm();
    // By component name: the topmost form first, then the other forms. A
    // dotted path looks inside what its first part names, part by part:
    // "MainForm.btnOK", "FrameCustomerList.btnAdd",
    // "FrmCustomerFlowup.FrameFlowupList.btnDelete". nullptr when absent.
    Control* Find(std::string_view name);
    // As Find, but throws std::runtime_error when absent or of another kind.
    template <class T = Control>
    T& Get(std::string_view name) {
        Control* c = Find(name);
        T* t = c ? dynamic_cast<T*>(c) : nullptr;
        if (!t) throw std::runtime_error("no control " + std::string(name));
        return *t;
    }

    // ---- acting (the browser's way: values go with the next event; a
    // control with a change handler sends "change" at once) -----------------
    void SetText(std::string_view name, std::string text);  // edit, memo, date picker
    void SetChecked(std::string_view name, bool checked);
    void SelectIndex(std::string_view name, int index);  // combo box, list box
    void Click(std::string_view name);
    void DblClick(std::string_view name);
    void PressEnter(std::string_view name);
    void Ajax(std::string_view name, std::string event, const std::vector<std::string>& pairs = {});
    void FireTimer(std::string_view name);
    // The user closes the topmost form with its header × (or Esc).
    void CloseTopForm();
    void Resize(int width, int height);
    // Any event for any client id ("" for session events), values included.
    void Send(std::string id, std::string name, Params params = {});
    // A value for a client id without an event (sent with the next one).
    void QueueValue(std::string id, ClientValue value);

    // ---- message boxes --------------------------------------------------------
    const std::vector<PendingMessage>& Messages();
    // The box the browser shows now: boxes come one after another, so this
    // is the oldest one not answered. Throws when none is shown.
    const PendingMessage& TopMessage();
    // Answers that box: OK for warning/error/info, Yes or No for confirm.
    void AnswerMessage(ModalResult result = ModalResult::OK);

    // ---- grids --------------------------------------------------------------------
    std::vector<GridRow> GridRows(std::string_view grid);
    std::vector<std::vector<std::string>> GridCells(std::string_view grid);
    void GridPage(std::string_view grid, int page);
    void GridSort(std::string_view grid, std::string field, bool descending = false);
    void GridSelectRow(std::string_view grid, int row);
    void GridTick(std::string_view grid, const std::vector<std::string>& keys, bool on = true);
    void GridTickPage(std::string_view grid, bool on = true);
    // Clicks a link of a cell: the link's event and its "k=v&..." text.
    void GridLink(std::string_view grid, std::string event, std::string_view params);
    void GridCellCheck(std::string_view grid, int row, std::string field, int value);

    // ---- reading ------------------------------------------------------------------
    std::string Caption(std::string_view name);
    std::string Text(std::string_view name);  // text of edits, value of pickers, item of combos
    const PropValue* Prop(std::string_view name, std::string_view prop);
    // What the browser was told, collected over every answer.
    const std::vector<ClientCall>& Calls() const noexcept { return calls_; }
    const std::vector<std::string>& DownloadUrls() const noexcept { return downloadUrls_; }
    const std::vector<std::string>& SetCookies() const noexcept { return setCookies_; }
    const std::string& LastAnswer() const noexcept { return lastAnswer_; }

private:
    Control* FindOne(std::string_view name);
    Control& Require(std::string_view name);
    void Collect(const EventAnswer& answer);

    std::unique_ptr<SessionManager> ownManager_;
    SessionManager* manager_;
    Options options_;
    std::shared_ptr<Session> session_;
    std::vector<std::pair<std::string, ClientValue>> pending_;
    int64_t seq_ = 0;
    bool ended_ = false;
    std::string endMessage_;
    std::vector<ClientCall> calls_;
    std::vector<std::string> downloadUrls_;
    std::vector<std::string> setCookies_;
    std::string lastAnswer_;
};

}  // namespace tavrin::web
