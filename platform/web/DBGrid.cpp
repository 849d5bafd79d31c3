/*
 * Shows the rows of a dataset as a paged grid in the browser and handles what the user does there.
 * Setters mostly just record state and raise config_; before a flush, Build compares a signature
 * of that state with the last one and, if they differ, publishes columns, rows, groups, sort and
 * totals as JSON properties. Build also remembers the rows and links it sent, and HandleEvent
 * checks incoming row numbers, keys and link events against them. Two row numberings run through
 * the code: list rows count the whole list, dataset rows count only the loaded records, and
 * windowFirst_ is the distance between them.
 */
#include "platform/web/DBGrid.h"

#include "platform/sql/DataSet.h"
#include "platform/web/internal/Json.h"
#include "platform/base/ServerLog.h"

#include <algorithm>

namespace tavrin::web {

namespace {

// Works in one pass and never rereads its output, so "&amp;lt;" becomes the text "&lt;" and not
// "<". An entity missing from the table is copied unchanged.
std::string DecodeEntities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            static const std::pair<std::string_view, char> table[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#x27;", '\''}};
            bool done = false;
            for (auto& [entity, c] : table) {
                if (s.substr(i, entity.size()) == entity) {
                    out += c;
                    // Stops on the last character of the entity because the loop's ++i steps past
                    // it: for "&lt;" i grows by 3 here and by 1 there.
                    i += entity.size() - 1;
                    done = true;
                    break;
                }
            }
            if (done) continue;
        }
        out += s[i];
    }
    return out;
}

// Value of attribute `name` inside one tag text, decoded; false when absent.
bool TagAttribute(std::string_view tag, std::string_view name, std::string& value) {
    size_t pos = 0;
    while ((pos = tag.find(name, pos)) != std::string_view::npos) {
        // Without this check the name would also match at the end of a longer one, such as
        // "data-p" inside "xdata-p". The test for '=' right after it rules out longer names that
        // merely start the same way.
        const bool boundary = pos == 0 || tag[pos - 1] == ' ' || tag[pos - 1] == '\t' || tag[pos - 1] == '\n';
        size_t p = pos + name.size();
        if (boundary && p + 1 < tag.size() && tag[p] == '=' && (tag[p + 1] == '"' || tag[p + 1] == '\'')) {
            const char quote = tag[p + 1];
            const size_t end = tag.find(quote, p + 2);
            if (end == std::string_view::npos) return false;
            value = DecodeEntities(tag.substr(p + 2, end - p - 2));
            return true;
        }
        pos = p;
    }
    return false;
}

// "k=v&k2=v2" as the browser splits data-p.
Params SplitLinkParams(std::string_view text) {
    Params p;
    size_t start = 0;
    // The last pair sets end to the text size, so start becomes size + 1 and the loop ends. An
    // empty text gets one pass with an empty pair, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        if (!pair.empty()) {
            // Only the first '=' splits, so "a=b=c" gives key "a" with value "b=c".
            const size_t eq = pair.find('=');
            if (eq == std::string_view::npos) p.Set(std::string(pair), "");
            else p.Set(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return p;
}

}  // namespace

DBGrid::DBGrid(Control& parent, std::string name) : Control(parent, "grid", std::move(name)) {
    SetProp("pageSize", int64_t{pageSize_});
    SetProp("page", int64_t{0});
    SetProp("tickColumn", false);
}

// Ticks are row keys of the previous data and mean nothing in the new one, so they go together
// with the page. This happens even when the same dataset is set again.
void DBGrid::SetDataSet(sql::DataSet* dataSet) {
    dataSet_ = dataSet;
    page_ = 0;
    ticked_.clear();
    ++config_;
}

// config_ need not change here: Build puts the text of the visible columns into its signature, so
// later edits to the title, width or other published settings of a column are noticed too.
GridColumn& DBGrid::AddColumn(std::string field, std::string title, int width) {
    GridColumn c;
    c.field = std::move(field);
    c.title = std::move(title);
    c.width = width;
    columns_.push_back(std::move(c));
    return columns_.back();
}

void DBGrid::SetCardColumns(const std::vector<std::string>& fields, const std::vector<std::string>& phoneFields) {
    std::string json;
    detail::JsonOut j(json);
    j.BeginObject().Key("fields").BeginArray();
    for (const auto& f : fields) j.String(f);
    j.EndArray().Key("phones").BeginArray();
    for (const auto& f : phoneFields) j.String(f);
    j.EndArray().EndObject();
    SetProp("card", RawJson{std::move(json)});
}

GridColumn* DBGrid::FindColumn(std::string_view field) {
    for (auto& c : columns_)
        if (SameText(c.field, field)) return &c;
    return nullptr;
}

// Zero puts all rows on one page, and a negative size counts as zero.
void DBGrid::SetPageSize(int rows) {
    pageSize_ = rows < 0 ? 0 : rows;
    page_ = 0;
    ++config_;
}

int DBGrid::DataRows() const { return dataSet_ && dataSet_->Active() ? dataSet_->RecordCount() : 0; }

int DBGrid::RowCount() const { return Windowed() ? windowTotal_ : DataRows(); }

// Maps a list row to a dataset row, or -1 when that row is not loaded. With windowFirst_ 100 and
// 50 records, row 103 gives 3 while rows 99 and 150 give -1.
int DBGrid::DataRow(int row) const {
    const int d = row - windowFirst_;
    return d >= 0 && d < DataRows() ? d : -1;
}

// Leaves page_ alone. SetPage clamps to the page count of the current total, so set the window
// first when moving to a page that the old total did not have.
void DBGrid::SetWindow(int total, int firstRow) {
    windowTotal_ = std::max(0, total);
    windowFirst_ = std::max(0, firstRow);
    ++config_;
}

void DBGrid::SetSortIndicator(std::string field, bool descending) {
    sortField_ = std::move(field);
    sortDescending_ = descending;
    ++config_;
}

// Rounds up: 101 rows at 25 per page give 5 pages, 100 rows give 4. An empty list still has one
// page, so page 0 is valid at all times and the clamp in SetPage has a proper range.
int DBGrid::PageCount() const {
    const int n = RowCount();
    if (pageSize_ <= 0) return 1;
    return n == 0 ? 1 : (n + pageSize_ - 1) / pageSize_;
}

void DBGrid::SetPage(int page) {
    page_ = std::clamp(page, 0, PageCount() - 1);
}

void DBGrid::SetGroupField(std::string field, bool showTitle) {
    groupField_ = std::move(field);
    groupTitles_ = showTitle;
    ++config_;
}

void DBGrid::SetLoadMask(std::string text) {
    SetMask(std::move(text));
    SetMaskTarget(this);
}

// Ticks are held by row key rather than by position, so with a key field they survive paging and
// sorting. The signature does not contain them, hence the config_ step that makes the next build
// send them.
void DBGrid::SetTicked(const std::string& key, bool on) {
    if (on) ticked_.insert(key);
    else ticked_.erase(key);
    ++config_;
}

// Must follow the same rule as the keys made in Build, including the fallback to the list row
// number when there is no key field; otherwise TickedRows would not find the rows ticked in the
// browser.
std::string DBGrid::RowKey(int row) const {
    const int d = DataRow(row);
    if (d < 0) return {};
    const int field = dataSet_->FieldIndex(keyField_);
    if (field < 0) return std::to_string(row);
    return dataSet_->Cell(d, field).AsString();
}

// Returns list rows, and only loaded ones: a ticked key outside the current window stays in
// ticked_ but is not reported.
std::vector<int> DBGrid::TickedRows() const {
    std::vector<int> rows;
    if (ticked_.empty()) return rows;
    const int n = DataRows();
    for (int d = 0; d < n; ++d)
        if (ticked_.count(RowKey(d + windowFirst_))) rows.push_back(d + windowFirst_);
    return rows;
}

int DBGrid::CurrentRow() const {
    if (DataRows() == 0) return -1;
    return dataSet_->RecNo() + windowFirst_;
}

// Judges by the rows of the last completed build, which is what the browser was sent, and not by
// page_. The RowCount test covers a list that has shrunk since then.
bool DBGrid::RowOnPage(int row) const {
    return row >= shownFirst_ && row < shownFirst_ + static_cast<int>(shown_.size()) && row < RowCount();
}

bool DBGrid::KeyOnPage(const std::string& key) const {
    return std::any_of(shown_.begin(), shown_.end(), [&](auto& r) { return r.key == key; });
}

// The parameters must agree in both directions, apart from "event". For a link shown with "id=5",
// a request with id=5 matches, while id=6, a missing id or an additional parameter does not.
bool DBGrid::LinkShown(const std::string& event, const Params& params) const {
    for (auto& link : links_) {
        if (link.event != event) continue;
        Params expected = SplitLinkParams(link.params);
        bool same = true;
        for (auto& [k, v] : params.Items()) {
            if (k == "event") continue;
            if (!expected.Has(k) || expected.Get(k) != v) {
                same = false;
                break;
            }
        }
        for (auto& [k, v] : expected.Items())
            if (!params.Has(k)) same = false;
        if (same) return true;
    }
    return false;
}

void DBGrid::Refresh() { SafeBuild(true); }

// While the dataset has its controls disabled the grid stays as it is. built_ is not touched
// either, so the first flush afterwards still sees the difference and builds. Refresh does not
// wait for this.
void DBGrid::BeforeFlush() {
    if (dataSet_ && dataSet_->ControlsDisabled()) return;
    SafeBuild(false);
}

void DBGrid::SafeBuild(bool force) {
    try {
        Build(force);
    } catch (const std::exception& e) {
        // A failing cell-text hook must not take the page down: the grid
        // keeps what it showed.
        ServerLogTag("web", "grid " + Name() + ": " + e.what());
    }
}

void DBGrid::Build(bool force) {
    const int total = RowCount();
    // The list may have shrunk since the page was chosen, so the page is pulled back to the last
    // one. With 60 rows at 25 per page, page 2 then covers rows 50 to 59.
    if (page_ >= PageCount()) page_ = PageCount() - 1;
    if (page_ < 0) page_ = 0;
    const int first = pageSize_ > 0 ? page_ * pageSize_ : 0;
    const int last = pageSize_ > 0 ? std::min(total, first + pageSize_) : total;

    // Columns.
    std::vector<const GridColumn*> visible;
    for (auto& c : columns_)
        if (c.visible) visible.push_back(&c);
    {
        std::string json;
        detail::JsonOut j(json);
        j.BeginArray();
        for (auto* c : visible) {
            j.BeginObject().Key("field").String(c->field).Key("title").String(c->title).Key("width").Int(c->width);
            j.Key("align").String(c->align).Key("sortable").Bool(c->sortable).Key("html").Bool(c->html);
            if (c->sanitize) j.Key("sanitize").Bool(true);
            j.Key("checkbox").Bool(c->checkbox).EndObject();
        }
        j.EndArray();
        // Nothing the page depends on changed: keep it (the costly part is
        // the rows and their cell-text hooks).
        Signature now;
        now.dataSet = dataSet_;
        now.active = dataSet_ && dataSet_->Active();
        now.version = dataSet_ ? dataSet_->Version() : 0;
        now.recNo = CurrentRow();
        now.page = page_;
        now.config = config_;
        now.columns = json;
        // Only the presence of a hook is recorded, not what it returns. When a hook would now give
        // other texts, colors or totals over unchanged data, call Refresh to force the build.
        now.hooks = (OnGetCellText ? 1u : 0u) | (OnGetRowColor ? 2u : 0u) | (OnGetTotals ? 4u : 0u);
        if (!force && now == built_) return;
        built_ = std::move(now);
        // page_ was clamped to 0 or more above, so -2 can never match. If a hook throws below, the
        // next flush therefore tries again instead of taking the build as done.
        built_.page = -2;  // until the build below completes
        SetProp("columns", RawJson{std::move(json)});
    }

    // Rows of the page.
    std::vector<int> fieldIndex;
    // A column without a matching dataset field gets -1 and starts with empty text, which
    // OnGetCellText can fill in.
    for (auto* c : visible) fieldIndex.push_back(dataSet_ && dataSet_->Active() ? dataSet_->FieldIndex(c->field) : -1);
    const int keyIndex = dataSet_ && dataSet_->Active() ? dataSet_->FieldIndex(keyField_) : -1;
    const int groupIndex = dataSet_ && dataSet_->Active() && !groupField_.empty() ? dataSet_->FieldIndex(groupField_) : -1;

    // Built aside and taken over at the end: a failing hook leaves the grid as it was.
    std::vector<GridRow> shown;
    std::vector<ShownLink> links;
    std::string groupsJson;
    detail::JsonOut groups(groupsJson);
    groups.BeginArray();
    std::string groupValue;
    int groupStart = -1;
    std::string rowsJson;
    rowsJson.reserve(64 * static_cast<size_t>(std::max(0, last - first)) + 2);
    detail::JsonOut rows(rowsJson);
    rows.BeginArray();
    // Takes the end as a page row, exclusive, and does nothing before the first group. Groups are
    // runs of equal neighbours: values A, A, B give A with start 0 and count 2, then B with start
    // 2 and count 1. Data not ordered by the group field yields the same title several times.
    auto closeGroup = [&](int end) {
        if (groupStart < 0) return;
        groups.BeginObject().Key("title").String(groupTitles_ ? groupValue : std::string());
        groups.Key("start").Int(groupStart).Key("count").Int(end - groupStart).EndObject();
    };
    for (int r = first; r < last; ++r) {
        const int d = DataRow(r);
        if (d < 0) break;  // a window shorter than the page (the list changed meanwhile)
        GridRow row;
        row.key = keyIndex >= 0 ? dataSet_->Cell(d, keyIndex).AsString() : std::to_string(r);
        row.ticked = ticked_.count(row.key) > 0;
        row.cells.reserve(visible.size());
        for (size_t i = 0; i < visible.size(); ++i) {
            std::string text = fieldIndex[i] >= 0 ? dataSet_->Cell(d, fieldIndex[i]).AsString() : std::string();
            // The hook gets the dataset row, not the list row. It runs before the link scan, so
            // links it writes into the text are remembered as well.
            if (OnGetCellText) OnGetCellText(d, *visible[i], text);
            if (visible[i]->html) {
                // Remember the links of the page: only they may raise link events.
                size_t pos = 0;
                while ((pos = text.find("<a", pos)) != std::string::npos) {
                    const size_t end = text.find('>', pos);
                    if (end == std::string::npos) break;
                    std::string_view tag(text.data() + pos, end - pos);
                    ShownLink link;
                    if (TagAttribute(tag, "data-ev", link.event)) {
                        TagAttribute(tag, "data-p", link.params);
                        links.push_back(std::move(link));
                    }
                    pos = end;
                }
            }
            row.cells.push_back(std::move(text));
        }
        if (OnGetRowColor) OnGetRowColor(d, row.color);
        if (groupIndex >= 0) {
            std::string g = dataSet_->Cell(d, groupIndex).AsString();
            if (groupStart < 0 || g != groupValue) {
                closeGroup(r - first);
                groupValue = std::move(g);
                groupStart = r - first;
            }
        }
        rows.BeginObject().Key("key").String(row.key).Key("cells").BeginArray();
        for (auto& cell : row.cells) rows.String(cell);
        rows.EndArray().Key("ticked").Bool(row.ticked);
        if (!row.color.empty()) rows.Key("color").String(row.color);
        rows.EndObject();
        shown.push_back(std::move(row));
    }
    // The last group has no following row to close it. The count of built rows is used because the
    // loop may have stopped before `last`.
    closeGroup(static_cast<int>(shown.size()));
    rows.EndArray();
    groups.EndArray();

    std::vector<std::string> totals;
    if (OnGetTotals) {
        // Sized beforehand so that the hook can index by visible column, and again afterwards
        // because the hook may have changed the length.
        totals.resize(visible.size());
        OnGetTotals(totals);
        totals.resize(visible.size());
    }

    shown_ = std::move(shown);
    links_ = std::move(links);
    // Unlike links_, this set grows over all builds. An event name once shown in a link stays
    // subject to the link check even when the current page has no such link.
    for (auto& link : links_) linkEvents_.insert(link.event);
    shownFirst_ = first;
    built_.page = page_;

    SetProp("rows", RawJson{std::move(rowsJson)});
    SetProp("groups", RawJson{std::move(groupsJson)});
    SetProp("page", int64_t{page_});
    SetProp("pageSize", int64_t{pageSize_});
    SetProp("total", int64_t{total});
    SetProp("current", int64_t{CurrentRow()});

    // In windowed mode the dataset holds only a slice, so its index cannot describe the order of
    // the whole list; the field given to SetSortIndicator is sent instead. "null" means no sort
    // mark.
    std::string sort = "null";
    if (Windowed()) {
        if (!sortField_.empty()) {
            sort.clear();
            detail::JsonOut s(sort);
            s.BeginObject().Key("field").String(sortField_).Key("dir").String(sortDescending_ ? "desc" : "asc").EndObject();
        }
    } else if (dataSet_ && dataSet_->Active() && !dataSet_->IndexField().empty()) {
        sort.clear();
        detail::JsonOut s(sort);
        s.BeginObject().Key("field").String(dataSet_->IndexField());
        s.Key("dir").String(dataSet_->IndexDescending() ? "desc" : "asc").EndObject();
    }
    SetProp("sort", RawJson{std::move(sort)});

    if (OnGetTotals) {
        SetProp("totals", std::move(totals));
    } else {
        SetProp("totals", RawJson{"null"});
    }
}

void DBGrid::HandleEvent(std::string_view name, const Params& params) {
    if (name == "page") {
        const int64_t page = params.GetInt("page", -1);
        if (page < 0 || page >= PageCount()) return;
        if (Windowed()) {
            // The hook has to load the rows and also move the grid with SetPage. If page_ is not
            // the requested page afterwards, the event ends without a build or OnPageChange.
            if (OnFetchPage) OnFetchPage(static_cast<int>(page));
            if (page_ != page) return;  // the page could not be loaded
        } else {
            page_ = static_cast<int>(page);
        }
        // Built before the signal, so that handlers of OnPageChange already find the rows of the
        // new page.
        SafeBuild(false);
        OnPageChange.Emit(page_);
    } else if (name == "sort") {
        const std::string& field = params.Get("field");
        const std::string& dir = params.Get("dir");
        GridColumn* column = FindColumn(field);
        if (!column || !column->visible || !column->sortable || (dir != "asc" && dir != "desc")) return;
        // OnSort replaces the built-in sorting entirely. Without it only a grid that is not
        // windowed sorts, as indexing a slice would not order the whole list. Both ways use the
        // column's own field text rather than the one received.
        if (OnSort) {
            OnSort(column->field, dir == "desc");
        } else if (!Windowed() && dataSet_ && dataSet_->Active() && dataSet_->FieldIndex(column->field) >= 0) {
            dataSet_->SetIndex(column->field, dir == "desc");
        }
    } else if (name == "row") {
        const int64_t row = params.GetInt("row", -1);
        if (!RowOnPage(static_cast<int>(row)) || DataRow(static_cast<int>(row)) < 0) return;
        dataSet_->SetRecNo(DataRow(static_cast<int>(row)));
        OnRowChange.Emit();
    } else if (name == "tick") {
        const bool on = params.Get("on") == "true" || params.Get("on") == "1";
        bool changed = false;
        for (auto& key : params.GetList("keys")) {
            // Keys that are not on the shown page are skipped, and several ticked keys still raise
            // just one OnTickChange.
            if (!KeyOnPage(key)) continue;
            SetTicked(key, on);
            changed = true;
        }
        if (changed) OnTickChange.Emit();
    } else if (name == "tickpage") {
        const bool on = params.Get("on") == "true" || params.Get("on") == "1";
        // SetTicked changes ticked_ and not shown_, so the loop may run over shown_; the ticked
        // flags of the rows catch up with the next build.
        for (auto& row : shown_) SetTicked(row.key, on);
        OnTickChange.Emit();
    } else if (name == "cellcontext") {
        const int64_t row = params.GetInt("row", -1);
        if (!RowOnPage(static_cast<int>(row)) || DataRow(static_cast<int>(row)) < 0) return;
        OnCellContextClick.Emit(DataRow(static_cast<int>(row)), params.Get("field"),
                                static_cast<int>(params.GetInt("x", 0)), static_cast<int>(params.GetInt("y", 0)));
    } else if (name == "ajax" && params.Get("event") == "CellCheck") {
        const int64_t row = params.GetInt("row", -1);
        const int64_t value = params.GetInt("value", -1);
        GridColumn* column = FindColumn(params.Get("field"));
        if (!column || !column->visible || !column->checkbox || !RowOnPage(static_cast<int>(row)) ||
            (value != 0 && value != 1) || DataRow(static_cast<int>(row)) < 0)
            return;
        const int field = dataSet_->FieldIndex(column->field);
        if (field < 0) return;
        const int d = DataRow(static_cast<int>(row));
        // The dataset is changed before the signal, so a handler of OnCellCheck reads the new
        // value from it.
        dataSet_->SetCell(d, field, sql::Value(value));
        OnCellCheck.Emit(d, column->field, static_cast<int>(value));
    } else if (name == "ajax") {
        const std::string& event = params.Get("event");
        // Only event names that have appeared in links are held to the links now shown; other ajax
        // events go straight to Control.
        if (checkLinks_ && linkEvents_.count(event) && !LinkShown(event, params)) return;
        Control::HandleEvent(name, params);
    } else {
        Control::HandleEvent(name, params);
    }
}

uint32_t DBGrid::EventMask() const {
    uint32_t mask = Control::EventMask();
    if (!OnCellContextClick.Empty()) mask |= kEvCellContext;
    return mask;
}

}  // namespace tavrin::web
