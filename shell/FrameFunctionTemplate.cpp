/*
 * Runs a list screen (toolbar, optional filter, paged grid, record dialogs, deletion, export) from
 * a ListKind description. Rights are set first, then SetListKind builds the filter, the select and
 * the columns, and ShowList loads. A search arrives in FilterSearch, which stores the condition
 * and calls LoadData; ReadPage joins it with the kind's and the fixed condition, reads one page
 * and keeps count, sums and fingerprint. Deletion passes that kept state on, so that rows changed
 * since can be noticed. Record dialogs and the exporter come from a registry shared by all
 * sessions.
 */
#include "shell/FrameFunctionTemplate.h"

#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Html.h"
#include "platform/web/Session.h"
#include "session/DbFailure.h"
#include "session/Helpers.h"
#include "session/MainModule.h"
#include "shell/DialogConfirmDelete.h"
#include "shell/FrameFilterSystemCode.h"
#include "shell/FunctionRegistry.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tavrin {
namespace {

using web::Align;
using web::ModalResult;

// Rows per chunk when an export streams the whole query.
constexpr int kExportChunk = 2000;

// ---- what feature folders plug in ------------------------------------------

struct Plugins {
    // Guards both members below: look-ups share it, registrations take it exclusively.
    std::shared_mutex mutex;
    std::map<uint8_t, TFrameFunctionTemplate::RecordDialogOpener> dialogs;
    TFrameFunctionTemplate::ListExporter exporter;
};

Plugins& ThePlugins() {
    // Created at first use, so a registration made while other units are still initialising finds
    // it ready.
    static Plugins plugins;
    return plugins;
}

// Returns a copy made under the lock. The caller runs the plug-in after the lock is released, so a
// slow export blocks no registration and a replaced plug-in stays alive until its last call ends.
template <typename T>
T Plugged(T Plugins::*member) {
    Plugins& p = ThePlugins();
    std::shared_lock lock(p.mutex);
    return p.*member;
}

// Copies the opener under the lock as Plugged does; a function code without a dialog gives an
// empty function, which callers must test.
TFrameFunctionTemplate::RecordDialogOpener FindRecordDialog(uint8_t functionCode) {
    Plugins& p = ThePlugins();
    std::shared_lock lock(p.mutex);
    auto it = p.dialogs.find(functionCode);
    return it == p.dialogs.end() ? nullptr : it->second;
}

bool IsDateKind(sql::FieldType type) {
    return type == sql::FieldType::Date || type == sql::FieldType::DateTime || type == sql::FieldType::Time;
}

// A number with thousands separators and `decimals` decimals ("0,0.00").
std::string FormatThousands(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    size_t point = text.find('.');
    if (point == std::string::npos) point = text.size();
    // Walks left from the decimal point in steps of three. For 1234567.5 with two decimals the
    // text is "1234567.50" and the point is at 7: commas go in at 4 and at 1, giving
    // "1,234,567.50", and the loop stops at i = 1.
    for (size_t i = point; i > 3; i -= 3) text.insert(i - 3, ",");
    // The sign returns only when a digit other than 0 is left: -0.001 with two decimals becomes
    // "0.00", not "-0.00".
    if (negative && text.find_first_not_of("0.,") != std::string::npos) text.insert(0, "-");
    return text;
}

// `name` as a quoted identifier (names come from the server's own metadata).
std::string QuoteName(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        // A backtick inside the name is doubled, so it cannot end the identifier: a`b becomes
        // `a``b`.
        if (c == '`') out += '`';
        out += c;
    }
    return out + "`";
}

// Direction of the last term of an ORDER BY text ("a desc, b" is ascending).
bool EndsDescending(std::string_view order) {
    // Only the last term counts, because OrderBy appends the key right after it: "a, b desc" makes
    // the key descend.
    const size_t comma = order.rfind(',');
    std::string last(order.substr(comma == std::string_view::npos ? 0 : comma + 1));
    for (auto& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return last.find(" desc") != std::string::npos;
}

}  // namespace

void TFrameFunctionTemplate::RegisterRecordDialog(uint8_t functionCode, RecordDialogOpener opener) {
    Plugins& p = ThePlugins();
    std::unique_lock lock(p.mutex);
    // An empty opener withdraws the registration; a second opener for the same code replaces the
    // first.
    if (opener) p.dialogs[functionCode] = std::move(opener);
    else p.dialogs.erase(functionCode);
}

void TFrameFunctionTemplate::RegisterExporter(ListExporter exporter) {
    Plugins& p = ThePlugins();
    std::unique_lock lock(p.mutex);
    p.exporter = std::move(exporter);
}

// Narrower windows are phones: the client shows them the narrow layout.
constexpr int kPhoneWidth = 768;

// ---- the frame ------------------------------------------------------------------

TFrameFunctionTemplate::TFrameFunctionTemplate(web::Control& parent, std::string name)
    : Frame(parent, std::move(name)),
      module_(*UniMainModule()),
      query_(module_.UniConnection1),
      definitions_(module_.UniConnection1) {
    SetBorder(false);

    PanelDatas = Add<web::Panel>("PanelDatas");
    PanelDatas->SetAlign(Align::Client);
    PanelDatas->SetBorder(false);

    PanelTools = PanelDatas->Add<web::Panel>("PanelTools");
    PanelTools->SetAlign(Align::Top);
    PanelTools->SetHeight(kToolsHeight);
    PanelTools->SetBorder(false);
    // Below tablet width the button row wraps and the tools area grows with it.
    PanelTools->SetCls("t-fit");

    PanelFilterValues = PanelTools->Add<web::Panel>("PanelFilterValues");
    PanelFilterValues->SetAlign(Align::Client);
    PanelFilterValues->SetBorder(false);

    PanelButtons = PanelFilterValues->Add<web::Panel>("PanelButtons");
    PanelButtons->SetAlign(Align::Top);
    PanelButtons->SetHeight(36);
    PanelButtons->SetBorder(false);
    PanelButtons->SetCls("t-flow");

    // Stays hidden until a foldable filter needs it; lists with an inline filter or none never get
    // to see it.
    PanelFilterTitle = PanelButtons->Add<web::Panel>("PanelFilterTitle");
    PanelFilterTitle->SetAlign(Align::Left);
    PanelFilterTitle->SetWidth(105);
    PanelFilterTitle->SetBorder(false);
    PanelFilterTitle->SetVisible(false);
    PanelFilterTitleHeader = PanelFilterTitle->Add<web::Panel>("PanelFilterTitleHeader");
    PanelFilterTitleHeader->SetCollapsible(true);
    PanelFilterTitleHeader->SetCollapsed(true);
    PanelFilterTitleHeader->SetTitleCollapse(false);
    PanelFilterTitleHeader->SetTitle("查询条件");
    PanelFilterTitleHeader->SetMask("正在加载...");
    PanelFilterTitleHeader->OnToggle.Connect([this](bool collapsed) { PanelFilterTitleHeaderToggle(collapsed); });

    PanelFilterButtons = PanelButtons->Add<web::Panel>("PanelFilterButtons");
    PanelFilterButtons->SetAlign(Align::Left);
    PanelFilterButtons->SetWidth(216);
    PanelFilterButtons->SetBorder(false);
    PanelFilterButtons->SetVisible(false);
    btnSearch = PanelFilterButtons->Add<web::Button>("btnSearch", "<i class=\"icon-search\"></i>查询");
    btnSearch->SetBounds(8, 5, 90, 26);
    btnSearch->SetMask("正在查找...");
    btnSearch->OnClick.Connect([this] { btnSearchClick(); });
    btnReset = PanelFilterButtons->Add<web::Button>("btnReset", "<i class=\"icon-undo\"></i>重置");
    btnReset->SetBounds(108, 5, 90, 26);
    btnReset->SetHint("重置查找条件");
    btnReset->SetMask("正在处理中...");
    // A phone keeps 查询 beside the toolbar's first button and puts 重置 into its "更多" menu.
    btnReset->SetCls("t-phone-more");
    btnReset->OnClick.Connect([this] { btnResetClick(); });

    UniPanelToolBar = PanelButtons->Add<web::Panel>("UniPanelToolBar");
    UniPanelToolBar->SetAlign(Align::Right);
    UniPanelToolBar->SetWidth(575);
    UniPanelToolBar->SetBorder(false);
    UniPanelToolBar->SetCls("t-flow t-toolbar");
    // Right-aligned in reverse order, so that the shown buttons sit side by
    // side from the right end in the order 增加 修改 删除 分配 短信 刷新 导入 导出.
    auto addButton = [this](const char* name, const char* icon, const char* text, const char* hint, bool masked) {
        auto* b = UniPanelToolBar->Add<web::Button>(name, std::string("<i class=\"icon-") + icon + "\"></i>" + text);
        b->SetAlign(Align::Right);
        b->SetWidth(66);
        b->SetMargins({.left = 2, .top = 6, .right = 2, .bottom = 5});
        b->SetHint(hint);
        if (masked) b->SetMask("正在处理中...");
        return b;
    };
    btnExportToExcel = addButton("btnExportToExcel", "download", "导出", "导出到Excel", false);
    btnImport = addButton("btnImport", "upload", "导入", "导入", false);
    btnRefresh = addButton("btnRefresh", "refresh", "刷新", "重新加载记录", true);
    btnSendSms = addButton("btnSendSms", "envelope", "短信", "发送短信", false);
    btnAlert = addButton("btnAlert", "random", "分配", "分配客户给员工", false);
    btnDelete = addButton("btnDelete", "trash", "删除", "批量删除选择的记录", true);
    btnEdit = addButton("btnEdit", "edit", "修改", "修改当前记录", true);
    btnAdd = addButton("btnAdd", "plus", "增加", "新增一条记录", true);
    btnImport->SetVisible(false);
    btnSendSms->SetVisible(false);
    btnAlert->SetVisible(false);
    btnAdd->OnClick.Connect([this] { btnAddClick(); });
    btnEdit->OnClick.Connect([this] { btnEditClick(); });
    btnDelete->OnClick.Connect([this] { btnDeleteClick(); });
    btnRefresh->OnClick.Connect([this] { RefreshList(); });
    btnExportToExcel->OnClick.Connect([this] { btnExportToExcelClick(); });

    UniDBGrid1 = PanelDatas->Add<web::DBGrid>("UniDBGrid1");
    UniDBGrid1->SetAlign(Align::Client);
    // The grid holds the address of this member. Loading therefore assigns new contents to
    // ClientDataSet1 and never puts another object in its place.
    UniDBGrid1->SetDataSet(&ClientDataSet1);
    UniDBGrid1->SetKeyField(kKeyField);
    UniDBGrid1->SetPageSize(kPageSize);
    UniDBGrid1->SetTickColumn(true);
    UniDBGrid1->SetLoadMask("正在加载...");
    // Row links are accepted only as they were shown on the page.
    UniDBGrid1->AddLinkEvent("ModifyRecord");
    UniDBGrid1->AddLinkEvent("DeleteRecord");
    // This column has no field behind it: its links are made per row in ClientDataSet1GetText,
    // hence html and getText, and there is nothing to sort by.
    web::GridColumn& actions = UniDBGrid1->AddColumn(kActionField, "操作", 120);
    actions.sortable = false;
    actions.html = true;
    actions.getText = true;
    UniDBGrid1->OnGetCellText = [this](int row, const web::GridColumn& column, std::string& text) {
        ClientDataSet1GetText(row, column, text);
    };
    UniDBGrid1->OnGetRowColor = [this](int row, std::string& color) { UniDBGrid1GetRowColor(row, color); };
    UniDBGrid1->OnSort = [this](const std::string& field, bool descending) { UniDBGrid1ColumnSort(field, descending); };
    UniDBGrid1->OnFetchPage = [this](int page) { UniDBGrid1FetchPage(page); };
    UniDBGrid1->OnRowChange.Connect([this] { RowChanged(); });
    UniDBGrid1->SetWindow(0, 0);
    UniDBGrid1->OnAjaxEvent.Connect([this](const std::string& event, const web::Params& params) {
        UniDBGrid1AjaxEvent(event, params);
    });
    UniDBGrid1->SetPagingText(PagingText());

    UniFrameCreate();
}

TFrameFunctionTemplate::~TFrameFunctionTemplate() = default;

void TFrameFunctionTemplate::UniFrameCreate() {
    fixedFilter_ = {};
    PanelFilterTitleHeader->SetAlign(Align::Top);
    PanelFilterTitleHeader->SetHeight(25);
}

// ---- configuration ------------------------------------------------------------------

void TFrameFunctionTemplate::SetRightsOf(uint8_t functionCode) {
    SetRights(module_.GetRights(functionCode));
    // Remembered so that DeleteConfirmed can read the right afresh. Rights given through SetRights
    // alone leave it unchanged, and at 0 that second reading is skipped.
    rightsFunction_ = functionCode;
}

// Call it before SetListKind: the filter and the select are built from the rights held at that
// moment and do not follow a later change by themselves.
void TFrameFunctionTemplate::SetRights(const TFunctionRights& rights) {
    rights_ = rights;
    btnAdd->SetVisible(rights.Add);
    btnEdit->SetVisible(rights.Edit);
    btnDelete->SetVisible(rights.Delete);
    btnExportToExcel->SetVisible(rights.Export);
    btnImport->SetVisible(rights.Import);
    btnAlert->SetVisible(rights.Assign);
    btnSendSms->SetVisible(rights.SendSms);
    if (web::GridColumn* actions = UniDBGrid1->FindColumn(kActionField)) actions->visible = rights.Edit || rights.Delete;
}

void TFrameFunctionTemplate::SetListKind(uint8_t functionCode) {
    const ListKind* kind = FindListKind(functionCode);
    // An unknown code leaves the frame exactly as it was, including an earlier kind.
    if (!kind) return;
    kind_ = kind;
    UniDBGrid1->SetCardColumns(kind->cardColumns, kind->cardPhoneColumns);

    query_.Close();
    // While this is false FilterSearch returns at once, so a search started during the set-up
    // below cannot load with a half-built select.
    Initialized = false;
    for (const ListKind::RowLink& link : kind_->rowLinks) UniDBGrid1->AddLinkEvent(link.event);
    // A sort field of the previous kind may not exist in the new select, so the order falls back
    // to the kind's own.
    sortField_.clear();
    sortDescending_ = false;
    UniDBGrid1->SetSortIndicator("", false);

    // The order matters: LearnColumns runs the select that BuildSql made, and AddFieldColumns
    // keeps just the definitions whose field LearnColumns found.
    CreateFilter();
    BuildSql();
    LearnColumns();
    AddFieldColumns();

    // A phone starts with the criteria folded behind their title: the list gets the screen.
    if (filterFoldable_ && filter_ && OnPhone()) {
        // The header works the other way round: its panel is collapsed while the criteria are
        // open, so folding them means un-collapsing it. Both states must be set together.
        filterFolded_ = true;
        PanelFilterTitleHeader->SetCollapsed(false);
    }
    if (filterFoldable_ && filter_) {
        PanelFilterTitle->SetVisible(true);
        PanelFilterButtons->SetVisible(true);
        filter_->SetVisible(true);
        PanelFilterTitle->SetAlign(Align::Left);
        PanelFilterTitle->SetWidth(105);
        LayoutFilter();
    }
    Initialized = true;
}

void TFrameFunctionTemplate::CreateFilter() {
    if (filter_) {
        // Removed through its own parent, because an earlier filter may sit in either of the two
        // panels chosen below.
        filter_->Parent()->DeleteChild(filter_);
        filter_ = nullptr;
    }
    filterFoldable_ = false;
    if (!kind_ || !kind_->createFilter) return;
    filterFoldable_ = kind_->filterFoldable;
    // A foldable filter gets the area below the button row, an inline one shares the row with the
    // buttons.
    filter_ = kind_->createFilter(filterFoldable_ ? *PanelFilterValues : *PanelButtons, definitions_);
    if (!filter_) return;
    filter_->Rights = rights_;
    filter_->SetAlign(Align::Client);
    filter_->OnSearch = [this](TFrameFilter& sender, const sql::Condition& condition, int height,
                              const std::string& caption) { FilterSearch(sender, condition, height, caption); };
    // Used as the height when a filter reports 0, as the inline ones do, and as the height of the
    // folded tools area.
    filter_->DefaultHeight = PanelTools->Height();
    filter_->SetVisible(filterFoldable_ ? !filterSql_.Empty() : true);
}

void TFrameFunctionTemplate::BuildSql() {
    // The parameters are read now: after a SetParam the select stays the old one until this runs
    // again. Without a kind the select is empty, and its empty column list is what makes LoadData
    // and LearnColumns return early.
    select_ = kind_ && kind_->select ? kind_->select(ListContext{module_, rights_, params_}) : ListSelect{};
}

sql::Condition TFrameFunctionTemplate::CurrentCondition() const {
    // The page, the count and the export all start from this condition, so they agree on the rows.
    // The kind's own restriction comes first and the filter can narrow it but not replace it.
    sql::Condition where = select_.where;
    where.And(filterSql_);
    where.And(fixedFilter_);
    return where;
}

// Runs the select without rows, only to learn its columns; the grid's
// dataset takes them.
void TFrameFunctionTemplate::LearnColumns() {
    if (select_.columns.empty()) return;
    try {
        query_.SetSQL("select " + select_.columns + " from " + select_.from + select_.where.Where() + " limit 0");
        // The placeholders in the condition need values even though limit 0 returns no rows.
        query_.SetParams(select_.where.params);
        query_.Open();
        // Hands over the opened data set with its field definitions without copying; the Close
        // below then acts on what the grid had before.
        std::swap(ClientDataSet1, query_.Data());
    } catch (const std::exception& e) {
        ServerLogTag("list", "columns of list " + std::to_string(FunctionCode()) + " unknown: " + e.what());
        // An inactive data set makes AddFieldColumns stop after removing the old columns, so the
        // grid is left with its action column.
        ClientDataSet1.Close();
    }
    query_.Close();
}

void TFrameFunctionTemplate::AddFieldColumns() {
    // Drop the columns of an earlier configuration; the action column stays.
    auto& columns = UniDBGrid1->Columns();
    columns.erase(std::remove_if(columns.begin(), columns.end(),
                                 [](const web::GridColumn& c) { return c.field != kActionField; }),
                  columns.end());
    if (!ClientDataSet1.Active()) return;
    try {
        definitions_.SetSQL(
            "select FieldName,Title,ColWidth,IsGetText,IsDate from FieldDefines where IsDisplay='1' and IsUse='1' "
            "and TableName=:TableName order by OrderId");
        definitions_.Param("TableName") = kind_->table;
        definitions_.Open();
        for (; !definitions_.Eof(); definitions_.Next()) {
            const int field = ClientDataSet1.FieldIndex(definitions_.FieldByName("FieldName").AsString());
            // A definition may name a field that this select does not deliver; it is skipped
            // rather than shown as an empty column.
            if (field < 0) continue;
            const sql::FieldDef& def = ClientDataSet1.Field(field);
            const bool memo = def.type == sql::FieldType::Memo;
            const int isDate = definitions_.FieldByName("IsDate").AsInt(0);
            web::GridColumn& column =
                UniDBGrid1->AddColumn(def.name, definitions_.FieldByName("Title").AsString(),
                                      definitions_.FieldByName("ColWidth").AsInt(100));
            column.align = "left";
            column.sortable = !memo;
            column.tag = isDate;
            // These cells pass through ClientDataSet1GetText before they are shown, which is where
            // a zero day is blanked.
            column.getText = memo || definitions_.FieldByName("IsGetText").AsInt(0) >= 1 || isDate != 0;
            // Widens narrow definitions so that date and time fit: 100 becomes 150, while 200
            // stays.
            if (def.type == sql::FieldType::DateTime && column.width < 150) column.width = 150;
            for (const ListKind::RowLink& link : kind_->rowLinks)
                if (web::SameText(def.name, link.field)) {
                    // The cell shows the link's fixed text as markup. Sorting would follow the
                    // hidden value and look random to the user.
                    column.html = true;
                    column.sortable = false;
                }
        }
    } catch (const std::exception& e) {
        ServerLogTag("list", "field definitions of " + kind_->table + " unreadable: " + e.what());
    }
    definitions_.Close();
}

void TFrameFunctionTemplate::SetParam(const std::string& name, sql::Value value) {
    // Names are compared with SameText, so setting a parameter again overwrites its entry and
    // keeps one entry per name.
    for (auto& [n, v] : params_)
        if (web::SameText(n, name)) {
            v = std::move(value);
            return;
        }
    params_.emplace_back(name, std::move(value));
}

sql::Value TFrameFunctionTemplate::ParamValue(std::string_view name) const {
    return ListContext{module_, rights_, params_}.Param(name);
}

// ---- loading -----------------------------------------------------------------------

void TFrameFunctionTemplate::ShowList() {
    // Goes through the filter so that its starting values already apply to the first load; its
    // report comes back through FilterSearch, which calls LoadData.
    if (filter_) filter_->Search();
    else LoadData();
}

std::string TFrameFunctionTemplate::SortExpression(const std::string& field) const {
    const int index = ClientDataSet1.FieldIndex(field);
    // Empty means that the rows have no such field. Callers use this as the test for a sortable
    // column, and OrderBy then falls back to the kind's order.
    if (index < 0) return {};
    const sql::FieldDef& def = ClientDataSet1.Field(index);
    if (const ListSelect::SortKey* key = select_.SortKeyOf(def.name)) return key->expression;
    // A column of a table sorts by that column (names such as "ID" or
    // "FlowupType" occur in several joined tables); a computed one by its alias.
    if (!def.table.empty() && !def.column.empty()) return QuoteName(def.table) + "." + QuoteName(def.column);
    return QuoteName(def.name);
}

std::string TFrameFunctionTemplate::OrderBy() const {
    std::string order;
    bool descending = false;
    // Sorting descending by column C of table T with the key T.ID gives "`T`.`C` desc,T.ID desc".
    // An unknown field leaves `order` empty, and the kind's own order takes over below.
    if (!sortField_.empty()) {
        order = SortExpression(sortField_);
        if (!order.empty()) {
            descending = sortDescending_;
            order += descending ? " desc" : " asc";
        }
    }
    if (order.empty() && !select_.order.empty()) {
        order = select_.order;
        descending = EndsDescending(order);
    }
    // The key breaks ties, in the same direction, so that every page is cut
    // from one stable order (and an index on the order's column serves).
    const std::string key = select_.key + (descending ? " desc" : " asc");
    // The key alone is a complete order, so a kind without one still has stable pages.
    return order.empty() ? key : order + "," + key;
}

std::string TFrameFunctionTemplate::KeysStatement(const sql::Condition& where) const {
    // A computed column of the select list sorts by its alias, which only
    // the whole select knows.
    const int sorted = sortField_.empty() ? -1 : ClientDataSet1.FieldIndex(sortField_);
    // An empty result tells PageStatement to page over the full select instead.
    if (sorted >= 0 && ClientDataSet1.Field(sorted).table.empty()) return {};
    const std::string order = OrderBy();
    // FromFor receives the text of the condition and the order, so that the tables they mention
    // are there although the select list names just the key.
    return "select " + select_.key + " as PageKey from " + select_.FromFor(where.sql + " " + order) + where.Where() +
           " order by " + order + " limit :PageRows offset :PageStart";
}

std::string TFrameFunctionTemplate::PageStatement(const sql::Condition& where) const {
    // Two steps: the inner query finds the keys of one page, the outer one reads the wide columns
    // for those rows only. The extra derived table is needed because MySQL refuses a limit
    // directly inside an in-subquery, and the order is repeated because "in" does not keep one.
    const std::string keys = KeysStatement(where);
    if (keys.empty())
        return "select " + select_.columns + " from " + select_.from + where.Where() + " order by " + OrderBy() +
               " limit :PageRows offset :PageStart";
    // Every list kind's key names one row of its select (its joins beyond
    // the keyed table are lookups).
    return "select " + select_.columns + " from " + select_.from + " where " + select_.key +
           " in (select PageKey from (" + keys + ") PageKeys) order by " + OrderBy();
}

std::string TFrameFunctionTemplate::KeysAheadStatement(const sql::Condition& where) const {
    const std::string version = RowVersion();
    // ReadPage reads the result by position: cell 0 is the key, cell 1 the row's checksum. The
    // checksum must be built from the same version text as in TotalsStatement, or the two ways of
    // counting would give different fingerprints.
    return "select " + select_.key + "," + ListSelection::RowChecksum(select_, version) + " from " +
           select_.FromFor(where.sql + " " + version) + where.Where() + " limit :AheadRows";
}

std::string TFrameFunctionTemplate::RowVersion() const {
    // The keyed table's modify time, when the rows carry it: an edit of a
    // row changes its part of the fingerprint. A hand-over to another owner
    // writes the owner (UserCode) but not the modify time, so the owner
    // goes with it. Both sit in an index with the owner first, so the count
    // and the fingerprint read that index alone.
    const size_t dot = select_.key.rfind('.');
    // The part before the last dot names the keyed table: "CustomerInfo.ID" gives "CustomerInfo".
    // A key without a dot has no version.
    if (dot == std::string::npos) return {};
    const std::string table = select_.key.substr(0, dot);
    const auto column = [&](std::string_view name) -> std::string {
        // Looks fields up by the table and column they come from, not by their alias, so a
        // ModifyTime of a joined table is not taken by mistake.
        for (int f = 0; f < ClientDataSet1.FieldCount(); ++f) {
            const sql::FieldDef& def = ClientDataSet1.Field(f);
            if (web::SameText(def.table, table) && web::SameText(def.column, name))
                return QuoteName(def.table) + "." + QuoteName(def.column);
        }
        return {};
    };
    std::string version = column("ModifyTime");
    if (version.empty()) return {};
    if (const std::string owner = column("UserCode"); !owner.empty()) version += "," + owner;
    return version;
}

std::string TFrameFunctionTemplate::RowsOfKeysStatement(size_t keys) const {
    std::string list;
    // Three keys give ":PageKey0,:PageKey1,:PageKey2"; ReadPage binds its parameters under the
    // same numbering.
    for (size_t k = 0; k < keys; ++k) list += (k ? ",:PageKey" : ":PageKey") + std::to_string(k);
    // SQL has no empty "in ()", so no keys turn into a condition that is never true. The statement
    // still runs and delivers the columns of an empty page.
    return "select " + select_.columns + " from " + select_.from +
           (keys == 0 ? std::string(" where 1=0") : " where " + select_.key + " in (" + list + ")") + " order by " +
           OrderBy() + " limit :PageRows offset :PageStart";
}

// The column order is a contract with ReadPage, which reads by position: count, the sums in the
// kind's order, the highest key, the checksum. With two sums these are columns 0, 1 and 2, 3, and
// 4. The xor does not depend on the order in which rows are read.
std::string TFrameFunctionTemplate::TotalsStatement(const sql::Condition& where) const {
    std::string totals = "select count(*)";
    const std::string version = RowVersion();
    std::string used = where.sql + " " + version;
    if (kind_)
        for (const ListKind::Sum& sum : kind_->sums) {
            totals += ",sum(" + sum.expression + ")";
            used += " " + sum.expression;
        }
    // The fingerprint of the rows in the same pass (ListSelection).
    totals += ",max(" + select_.key + "),bit_xor(" + ListSelection::RowChecksum(select_, version) + ")";
    return totals + " from " + select_.FromFor(used) + where.Where();
}

void TFrameFunctionTemplate::ReadPage(int page, int rowOnPage, bool recount) {
    // Everything is read into locals and the members are replaced at the end, so an exception from
    // any statement leaves the old page, count and fingerprint together. `rowOnPage` is the row to
    // make current, and `recount` forces a new count.
    const sql::Condition where = CurrentCondition();

    // The count and the sums in one statement, under the page's conditions.
    // Counting reads every row of the query, the page only its rows: a page
    // turn or a sort under unchanged conditions keeps the last count.
    const sql::Condition totals(TotalsStatement(where), where.params);
    int count = recordCount_;
    std::vector<double> sums = sums_;
    ListFingerprint fingerprint = fingerprint_;
    const auto readTotals = [&] {
        sql::DataSet counted;
        sql::RunStatement(module_.UniConnection1, totals.sql, totals.params, &counted);
        // A result without a row counts as zero rows and zero sums, so no cell is read that is not
        // there.
        const bool any = counted.RecordCount() > 0;
        count = any ? counted.Cell(0, 0).AsInt(0) : 0;
        sums.clear();
        const size_t sumCount = kind_ ? kind_->sums.size() : 0;
        for (size_t i = 0; i < sumCount; ++i)
            sums.push_back(any ? counted.Cell(0, static_cast<int>(i) + 1).AsDouble(0) : 0);
        const int at = static_cast<int>(sumCount) + 1;
        fingerprint = {count, any ? counted.Cell(0, at).AsInt64(0) : 0, any ? counted.Cell(0, at + 1).AsInt64(0) : 0};
    };
    sql::DataSet rows;
    const auto readRows = [&](int wanted) {
        // Also changes `page` of the enclosing function, which the row check and the grid's window
        // below rely on.
        page = std::max(wanted, 0);
        sql::Params params = where.params;
        params.emplace_back("PageRows", int64_t{kPageSize});
        params.emplace_back("PageStart", int64_t{page} * kPageSize);
        sql::RunStatement(module_.UniConnection1, PageStatement(where), params, &rows);
    };
    // A page past the end (rows went meanwhile) shows the last page.
    const auto lastPage = [&] { return count == 0 ? 0 : (count - 1) / kPageSize; };

    // A count is kept only while its complete statement and parameters equal those of the last
    // one; a changed filter value is enough to count again.
    bool fresh = recount || counted_.Empty() || !(totals == counted_);
    // Kinds with sums go the other way, since sums need every row and the shortcut would save
    // nothing.
    if (fresh && kind_ && kind_->sums.empty()) {
        // One key more than kCountAheadRows, in no order (the database stops
        // there): fewer are all of them, their number is the count and the
        // page is cut from them. A search that finds a few hundred rows then
        // passes over the table once, not twice.
        sql::DataSet keys;
        sql::Params params = where.params;
        params.emplace_back("AheadRows", int64_t{kCountAheadRows} + 1);
        sql::RunStatement(module_.UniConnection1, KeysAheadStatement(where), params, &keys);
        // The limit was one higher, so exactly kCountAheadRows keys still means that these are all
        // of them.
        if (keys.RecordCount() <= kCountAheadRows) {
            count = keys.RecordCount();
            sums.clear();
            // The fingerprint as the totals statement computes it.
            fingerprint = {count, 0, 0};
            // Repeats in memory what max and bit_xor do in the totals statement, so a fingerprint
            // can be compared whichever way it was made.
            for (int k = 0; k < keys.RecordCount(); ++k) {
                fingerprint.maxKey = std::max(fingerprint.maxKey, keys.Cell(k, 0).AsInt64(0));
                fingerprint.checksum ^= keys.Cell(k, 1).AsInt64(0);
            }
            // Pages count from 0. With a page size of 50, 120 keys make the last page (120 - 1) /
            // 50 = 2, so a kept page 5 becomes 2.
            page = std::min(std::max(page, 0), lastPage());
            sql::Params ofKeys;
            for (int k = 0; k < keys.RecordCount(); ++k) ofKeys.emplace_back("PageKey" + std::to_string(k), keys.Cell(k, 0));
            ofKeys.emplace_back("PageRows", int64_t{kPageSize});
            ofKeys.emplace_back("PageStart", int64_t{page} * kPageSize);
            sql::RunStatement(module_.UniConnection1, RowsOfKeysStatement(static_cast<size_t>(keys.RecordCount())),
                              ofKeys, &rows);
        } else {
            // Too many rows for the shortcut: the keys read so far are dropped and the count comes
            // from the full statement.
            readTotals();
            readRows(std::min(page, lastPage()));
        }
    } else if (fresh) {
        readTotals();
        readRows(std::min(page, lastPage()));
    } else {
        readRows(std::min(page, lastPage()));
        // With a page size of 50 and a kept count of 120, page 2 must hold clamp(120 - 100, 0, 50)
        // = 20 rows. Changes that leave this number the same go unnoticed until the next reload,
        // which always counts.
        if (rows.RecordCount() != std::clamp(count - page * kPageSize, 0, kPageSize)) {
            // The page does not hold the rows the kept count promises (rows
            // came or went meanwhile): count again.
            readTotals();
            fresh = true;
            // The rows already read stay when their page still exists under the new count;
            // otherwise the last page is read in their place.
            if (page > lastPage()) readRows(lastPage());
        }
    }

    // Nothing failed: the new page replaces the old one.
    ClientDataSet1 = std::move(rows);
    recordCount_ = count;
    sums_ = std::move(sums);
    // After a page turn with a kept count these four stay as they were: the fingerprint describes
    // the rows at counting time, and it must stay paired with the condition and version it was
    // computed from.
    if (fresh) {
        counted_ = totals;
        fingerprint_ = fingerprint;
        readWhere_ = where;
        readVersion_ = RowVersion();
    }
    // Keeps the row position across a reload; when the page has become shorter, the first row is
    // taken.
    if (rowOnPage > 0 && rowOnPage < ClientDataSet1.RecordCount()) ClientDataSet1.SetRecNo(rowOnPage);
    else ClientDataSet1.First();
    UniDBGrid1->SetWindow(count, page * kPageSize);
    UniDBGrid1->SetPage(page);
    UniDBGrid1->SetPagingText(PagingText());
}

bool TFrameFunctionTemplate::LoadData() {
    // A frame without a select has nothing to load, which counts as success.
    if (select_.columns.empty()) return true;
    // After an addition the reload goes to the first row of the first page; otherwise the current
    // page and row position are kept.
    const int rowOnPage = adding_ || !ClientDataSet1.Active() ? 0 : std::max(0, ClientDataSet1.RecNo());
    try {
        ReadPage(adding_ ? 0 : UniDBGrid1->Page(), rowOnPage, true);
        // Ticks go only once the new page stands. After a failed load the old rows are still
        // shown, and so are their ticks.
        UniDBGrid1->ClearTicks();
        return true;
    } catch (const std::exception& e) {
        ShowLoadError(e);
        return false;
    }
}

void TFrameFunctionTemplate::UniDBGrid1FetchPage(int page) {
    try {
        // A page turn shows the new page with its first row current.
        ReadPage(page, 0, false);
        RowChanged();
    } catch (const std::exception& e) {
        ShowLoadError(e);
    }
}

void TFrameFunctionTemplate::RowChanged() {
    // Held back while a record dialog is open, for the kinds that ask for it, so listeners do not
    // react in the middle of an edit.
    if (!rowChangeHeld_) OnRowChange.Emit();
}

void TFrameFunctionTemplate::ShowLoadError(const std::exception& e) {
    // The list keeps the last good page: a failed read is never shown as an
    // empty list.
    ServerLogTag("list", "loading list " + std::to_string(FunctionCode()) + " failed: " + e.what());
    GetSession().MessageDlg(reloadAfterSave_ ? kSavedButNotReloaded : kDbFailedText, web::MessageKind::Error);
}

std::string TFrameFunctionTemplate::PagingText() {
    // Runs before the first load too, when there are fewer sums than the kind defines; the missing
    // ones show as 0.00.
    std::string text = "每页" + std::to_string(kPageSize) + "行，记录总数：" + std::to_string(recordCount_);
    if (kind_)
        for (size_t i = 0; i < kind_->sums.size(); ++i)
            text += kind_->sums[i].caption + FormatThousands(i < sums_.size() ? sums_[i] : 0.0, 2);
    return text;
}

// Packs what the list last showed, so that later work can be checked against it. `first` and
// `last` pass through unchanged, and keys are filled for ticked rows only.
ListSelection TFrameFunctionTemplate::Selection(ListSelection::Kind kind, int64_t first, int64_t last) const {
    ListSelection chosen;
    chosen.kind = kind;
    if (kind == ListSelection::Kind::Ticked)
        chosen.keys.assign(UniDBGrid1->TickedKeys().begin(), UniDBGrid1->TickedKeys().end());
    chosen.first = first;
    chosen.last = last;
    chosen.shownRows = recordCount_;
    chosen.select = select_;
    // The fingerprint was computed under readWhere_, so that condition must go with it. The
    // current condition serves only as long as nothing has been counted.
    chosen.where = counted_.Empty() ? CurrentCondition() : readWhere_;
    chosen.order = OrderBy();
    chosen.version = readVersion_;
    chosen.fingerprint = fingerprint_;
    return chosen;
}

// ---- cells ---------------------------------------------------------------------------

void TFrameFunctionTemplate::ClientDataSet1GetText(int row, const web::GridColumn& column, std::string& text) {
    // The grid may ask for a row the data set no longer holds; it gets an empty text.
    if (!ClientDataSet1.Active() || row < 0 || row >= ClientDataSet1.RecordCount()) {
        text.clear();
        return;
    }
    const std::string key = KeyOfRow(row);
    if (column.field == kActionField) {
        text.clear();
        // The edit link depends on the row, the delete link on the right alone.
        // UniDBGrid1AjaxEvent applies the same tests again when a link comes back.
        if (MayEditRow(row)) text = web::AjaxLink("ModifyRecord", "ID=" + key, "修改");
        if (rights_.Delete) {
            if (!text.empty()) text += "&nbsp;&nbsp;";
            text += web::AjaxLink("DeleteRecord", "ID=" + key, "删除");
        }
        return;
    }
    if (kind_)
        for (const ListKind::RowLink& link : kind_->rowLinks)
            if (web::SameText(column.field, link.field)) {
                text = web::AjaxLink(link.event, "ID=" + key, link.text);
                return;
            }
    const int field = ClientDataSet1.FieldIndex(column.field);
    if (field < 0) return;
    // The zero day stands for "no date" and is never shown.
    if (IsDateKind(ClientDataSet1.Field(field).type) && text.find("1899-12-30") != std::string::npos) text.clear();
}

std::string TFrameFunctionTemplate::KeyOfRow(int row) const {
    const int keyField = ClientDataSet1.FieldIndex(kKeyField);
    return keyField >= 0 && row >= 0 && row < ClientDataSet1.RecordCount() ? ClientDataSet1.Cell(row, keyField).AsString()
                                                                          : std::string();
}

bool TFrameFunctionTemplate::MayEditRow(int row) const {
    // Without a canEdit rule of the kind the edit right alone decides.
    return rights_.Edit && (!kind_ || !kind_->canEdit || kind_->canEdit(module_, ClientDataSet1, row));
}

const ListKind::RowLink* TFrameFunctionTemplate::RowLinkOf(std::string_view event) const {
    if (kind_)
        for (const ListKind::RowLink& link : kind_->rowLinks)
            if (link.event == event) return &link;
    return nullptr;
}

void TFrameFunctionTemplate::UniDBGrid1GetRowColor(int row, std::string& color) {
    if (kind_ && kind_->rowColor) kind_->rowColor(ClientDataSet1, row, color);
}

void TFrameFunctionTemplate::UniDBGrid1ColumnSort(const std::string& field, bool descending) {
    // Only a column of the rows sorts; the grid has already refused columns
    // it does not show.
    if (SortExpression(field).empty()) return;
    // Kept for the catch below: if the sorted page cannot be read, the old page stays on screen
    // and the sort fields must go on describing it.
    const std::string previousField = sortField_;
    const bool previousDescending = sortDescending_;
    // Takes the name as the data set spells it, so later look-ups and the indicator use one
    // spelling.
    sortField_ = ClientDataSet1.Field(ClientDataSet1.FieldIndex(field)).name;
    sortDescending_ = descending;
    try {
        // Sorting changes no totals, so the kept count serves, and the new order is shown from its
        // first page.
        ReadPage(0, 0, false);
        UniDBGrid1->SetSortIndicator(sortField_, sortDescending_);
        RowChanged();
    } catch (const std::exception& e) {
        sortField_ = previousField;
        sortDescending_ = previousDescending;
        ShowLoadError(e);
    }
}

// ---- filter ----------------------------------------------------------------------------

void TFrameFunctionTemplate::FilterSearch(TFrameFilter& sender, const sql::Condition& condition, int height,
                                          const std::string& caption) {
    if (!Initialized) return;
    filterCaption_ = caption;
    filterSql_ = condition;
    UniDBGrid1->SetPage(0);  // new conditions start on the first page, with its first row current
    // LoadData keeps the current row position, so it is moved to the first row here.
    if (ClientDataSet1.Active()) ClientDataSet1.First();
    LoadData();

    // A filter that reports 0 leaves the height to the frame.
    if (height <= 0) height = sender.DefaultHeight;
    if (!filterFolded_ && PanelTools->Height() != height) PanelTools->SetHeight(height);
    if (filterFoldable_) {
        if (!filterFolded_) {
            sender.SetVisible(true);
            PanelFilterButtons->SetVisible(true);
        }
        PanelFilterTitle->SetVisible(true);
    } else {
        // An inline filter is shown only as long as its condition restricts something.
        sender.SetVisible(!filterSql_.Empty());
    }
    if (sender.Visible() || filterFoldable_) {
        const int previous = toolsHeight_;
        toolsHeight_ = height;
        // Laying out again is needed only for a new height; the visible parts were set above.
        if (height != previous) LayoutFilter();
    }
}

void TFrameFunctionTemplate::LayoutFilter() {
    if (!filterFoldable_ || !filter_) return;
    if (!filterFolded_) {
        PanelFilterButtons->SetVisible(true);
        filter_->SetVisible(true);
        PanelTools->SetHeight(toolsHeight_);
        PanelFilterTitle->SetAlign(Align::Left);
        PanelFilterTitle->SetWidth(105);
        PanelFilterTitleHeader->SetTitle("查询条件");
    } else {
        PanelFilterButtons->SetVisible(false);
        filter_->SetVisible(false);
        // Folded, the area shrinks to the button row and the title fills it. With a caption it
        // reads "查询条件>关键字：abc", so the active keyword stays visible.
        PanelTools->SetHeight(filter_->DefaultHeight);
        PanelFilterTitle->SetAlign(Align::Client);
        PanelFilterTitleHeader->SetTitle(filterCaption_.empty() ? std::string("查询条件")
                                                                : "查询条件>" + filterCaption_);
    }
}

void TFrameFunctionTemplate::PanelFilterTitleHeaderToggle(bool collapsed) {
    // The header starts collapsed while the filter area is open: opening the
    // header folds the area into its caption line, and back.
    filterFolded_ = !collapsed;
    if (filter_) LayoutFilter();
}

bool TFrameFunctionTemplate::OnPhone() const {
    // A width of 0 does not count as a phone. 767 is one, 768 is not.
    return module_.ScreenWidth > 0 && module_.ScreenWidth < kPhoneWidth;
}

void TFrameFunctionTemplate::btnSearchClick() {
    if (!filter_) return;
    filter_->Search();
    // On a phone the criteria fold away after a search, so that the cards
    // found show; the folded title names the criteria.
    if (filterFoldable_ && !filterFolded_ && OnPhone()) {
        filterFolded_ = true;
        PanelFilterTitleHeader->SetCollapsed(false);
        LayoutFilter();
    }
}

void TFrameFunctionTemplate::btnResetClick() {
    if (filter_) filter_->Reset();
}

// ---- records ------------------------------------------------------------------------------

std::string TFrameFunctionTemplate::CurrentKey() const { return ClientDataSet1.FieldByName(kKeyField).AsString(); }

void TFrameFunctionTemplate::GotoOnlyRow() {
    // A list of exactly one row needs no selection before editing or deleting. Both counts are
    // tested, because one row on the page may be the last of many.
    if (ClientDataSet1.Active() && recordCount_ == 1 && ClientDataSet1.RecordCount() == 1) ClientDataSet1.First();
}

// Searches the loaded page and makes the row found the current one. A key that is not on this page
// gives false, and so links to rows no longer shown are ignored.
bool TFrameFunctionTemplate::GotoKey(const std::string& key) {
    if (!ClientDataSet1.Active() || key.empty()) return false;
    const int field = ClientDataSet1.FieldIndex(kKeyField);
    if (field < 0) return false;
    const int count = ClientDataSet1.RecordCount();
    for (int row = 0; row < count; ++row) {
        if (ClientDataSet1.Cell(row, field).AsString() == key) {
            ClientDataSet1.SetRecNo(row);
            return true;
        }
    }
    return false;
}

sql::Condition TFrameFunctionTemplate::CurrentDeleteCondition() const {
    if (!kind_ || !kind_->deleteScope || !ClientDataSet1.Active() || ClientDataSet1.RecordCount() == 0) return {};
    // The scope comes from the current row, so callers put that row in place first. A position
    // before the first row counts as row 0.
    return kind_->deleteScope(ClientDataSet1, std::max(0, ClientDataSet1.RecNo()));
}

int TFrameFunctionTemplate::RecordCodeType() const {
    if (adding_) {
        // A new record has no row to take the type from, so the filter's choice is used; with
        // another kind of filter the cast gives null and the type is 0.
        auto* codeTypes = dynamic_cast<TFrameFilterSystemCode*>(filter_);
        return codeTypes ? codeTypes->SelectedType() : 0;
    }
    return ClientDataSet1.FieldByName("Type").AsInt(0);
}

void TFrameFunctionTemplate::btnAddClick() {
    // Stays set after the dialog closes, which sends the reload to the first page; editing or
    // deleting switches it off.
    adding_ = true;
    OpenRecordDialog("");
}

void TFrameFunctionTemplate::btnEditClick() {
    GotoOnlyRow();
    if (ClientDataSet1.Active() && ClientDataSet1.RecordCount() > 0) EditRecord(CurrentKey());
}

void TFrameFunctionTemplate::EditRecord(const std::string& key) {
    adding_ = false;
    OpenRecordDialog(key);
}

void TFrameFunctionTemplate::OpenRecordDialog(const std::string& key) {
    GotoOnlyRow();
    RecordDialogOpener open = kind_ ? FindRecordDialog(kind_->functionCode) : nullptr;
    if (!open) return;
    // Released in RecordDialogClosed, so an opener has to call its callback for every outcome,
    // cancel included.
    if (kind_->holdRowChangeWhileEditing) HoldRowChange(true);
    open(*this, key, [this](ModalResult result) { RecordDialogClosed(result); });
}

void TFrameFunctionTemplate::RecordDialogClosed(ModalResult result) {
    // Comes before the result test, so a cancelled dialog releases the hold as well.
    HoldRowChange(false);
    if (result != ModalResult::OK) return;
    // The record is saved: a list that cannot be read now must not make it
    // look as if the save had failed.
    reloadAfterSave_ = true;
    const bool reloaded = LoadData();
    // After a failed reload the user has been asked to refresh later; the
    // lists that follow this one would only repeat the failure in a second
    // box that reads as if the save had failed. The lists that follow read
    // while the flag stands, so their failure is reported as after a save too.
    if (reloaded && OnDataChanged) OnDataChanged(*this);
    reloadAfterSave_ = false;
}

void TFrameFunctionTemplate::RefreshList(bool afterSave) {
    // The earlier value is restored rather than cleared: a refresh that runs within
    // RecordDialogClosed must not end that method's "after save" state.
    const bool before = reloadAfterSave_;
    reloadAfterSave_ = before || afterSave;
    LoadData();
    reloadAfterSave_ = before;
}

void TFrameFunctionTemplate::UniDBGrid1AjaxEvent(const std::string& event, const web::Params& params) {
    const std::string& key = params.Get("ID");
    if (event == "ModifyRecord") {
        // Only what the row links allow: the edit right and the kind's
        // word on the row.
        if (!rights_.Edit || !GotoKey(key) || !MayEditRow(ClientDataSet1.RecNo())) return;
        EditRecord(key);
    } else if (event == "DeleteRecord") {
        // The page may have been reloaded since the link was drawn. GotoKey confirms that the row
        // is still there and makes it current, which the delete condition depends on.
        if (!rights_.Delete || !GotoKey(key)) return;
        DeleteOneRecord(key);
    } else if (const ListKind::RowLink* link = RowLinkOf(event)) {
        if (!GotoKey(key)) return;
        if (link->open) link->open(*this, key);
    }
}

// ---- deleting -----------------------------------------------------------------------------

void TFrameFunctionTemplate::btnDeleteClick() {
    GotoOnlyRow();
    if (!ClientDataSet1.Active() || recordCount_ == 0) return;
    if (UniDBGrid1->TickedCount() == 0) {
        GetSession().MessageDlg("请选择要删除记录！", web::MessageKind::Info);
        return;
    }
    adding_ = false;
    // The keys are copied before the dialog opens, so the user confirms exactly these rows even if
    // ticks or the current row change meanwhile.
    const auto& ticked = UniDBGrid1->TickedKeys();
    ConfirmDelete(true, {std::vector<std::string>(ticked.begin(), ticked.end()), CurrentDeleteCondition()});
}

void TFrameFunctionTemplate::DeleteOneRecord(const std::string& key) {
    adding_ = false;
    ConfirmDelete(false, {{key}, CurrentDeleteCondition()});
}

// Returns before the user has answered; the keys and the condition therefore move into the
// callback. Only the batch dialog lets the user choose the whole query, so the simple question
// passes no dialog on.
void TFrameFunctionTemplate::ConfirmDelete(bool batch, Deletion what) {
    if (batch) {
        auto& dialog = GetSession().Single<TDialogConfirmDelete>();
        dialog.SetGrid(UniDBGrid1);
        dialog.ShowModal([this, &dialog, what = std::move(what)](ModalResult result) {
            DeleteConfirmed(&dialog, result, what);
        });
    } else {
        GetSession().MessageDlg("确认要删除吗？", web::MessageKind::Confirm,
                                [this, what = std::move(what)](ModalResult result) {
                                    DeleteConfirmed(nullptr, result, what);
                                });
    }
}

// The caller must hold a transaction: the slices are separate statements, and without one a
// failure in a later slice would leave the earlier rows deleted.
void TFrameFunctionTemplate::DeleteNow(const ListSelection& chosen, const sql::Condition& scope) {
    if (!kind_ || !kind_->Deletes()) return;
    sql::Connection& connection = module_.UniConnection1;
    // Must run before the first slice, since the deletion itself changes the rows the check looks
    // at.
    chosen.Check(connection);
    chosen.ForEachSlice(connection, [&](const std::vector<std::string>& keys) {
        sql::Condition which = sql::Condition::In(kind_->table + ".ID", keys, "DeleteKey");
        // The scope is applied to every slice, so a confirmed key outside it is neither logged nor
        // deleted.
        which.And(scope);
        // Runs while the rows still exist; an exception from it leaves through DeleteConfirmed and
        // rolls back the earlier slices too.
        if (kind_->beforeDelete) kind_->beforeDelete(module_, connection, keys);
        // One audit row per deleted row, written by the same statement set.
        sql::Params logParams = which.params;
        logParams.emplace_back("LogUserCode", module_.UserCode);
        logParams.emplace_back("LogFunctionCode", std::to_string(kind_->functionCode));
        logParams.emplace_back("LogOpDate", NowText());
        logParams.emplace_back("LogIP", module_.RemoteAddress);
        // Has to precede the delete, because the note is selected from the rows about to go. Both
        // statements use the same condition, so the log matches what is removed.
        connection.Execute("insert into UserLogs (UserCode, FunctionCode, Note, OpDate, IP) select :LogUserCode,"
                           ":LogFunctionCode," + kind_->deleteNote + ",:LogOpDate,:LogIP from " + kind_->deleteFrom +
                               which.Where() + " order by " + kind_->table + ".ID",
                           logParams);
        connection.Execute("delete from " + kind_->table + which.Where(), which.params);
    });
}

void TFrameFunctionTemplate::DeleteConfirmed(TDialogConfirmDelete* dialog, ModalResult result, const Deletion& what) {
    if (result != ModalResult::Yes || !rights_.Delete) return;
    // The rights may have changed since the list was opened or while the question stood, so they
    // are read again.
    if (rightsFunction_ != 0 && !module_.GetRights(rightsFunction_).Delete) {
        GetSession().MessageDlg(kNoRight, web::MessageKind::Warning);
        return;
    }
    adding_ = false;
    const bool wholeQuery = dialog && dialog->SelectType() == TDialogConfirmDelete::kWholeQuery;

    try {
        // One transaction for the whole deletion: it happens completely or
        // not at all.
        sql::Transaction transaction(module_.UniConnection1);
        // The whole query: the rows the list showed, or none when they
        // changed since. Keys: those the user confirmed.
        ListSelection chosen = Selection(wholeQuery ? ListSelection::Kind::WholeQuery : ListSelection::Kind::Ticked);
        // Selection took the ticks of this moment; what counts are the keys the user confirmed,
        // and for a single deletion the row may not be ticked at all.
        if (!wholeQuery) chosen.keys = what.keys;
        DeleteNow(chosen, what.condition);
        transaction.Commit();
    } catch (const ListChanged& e) {
        GetSession().MessageDlg(e.what(), web::MessageKind::Warning);
    } catch (const DeleteRefused& e) {
        GetSession().MessageDlg(e.what(), web::MessageKind::Warning);
    } catch (const std::exception& e) {
        ReportDbFailure(GetSession(), "list", "deletion from " + kind_->table + " rolled back: " + e.what());
    }

    GetSession().ShowMask(UniDBGrid1, "正在加载...");
    // Runs after a failure as well, so that a user who was told the list had changed sees its
    // present state.
    LoadData();
    GetSession().HideMask(UniDBGrid1);
    if (OnDataChanged) OnDataChanged(*this);
}

// ---- export -----------------------------------------------------------------------------------

std::string TFrameFunctionTemplate::ExportTitle() const { return kind_ ? kind_->exportTitle : "导出数据"; }

void TFrameFunctionTemplate::btnExportToExcelClick() {
    ListExporter exporter = Plugged(&Plugins::exporter);
    if (!exporter || select_.columns.empty()) return;
    const sql::Condition where = CurrentCondition();
    const std::string statement =
        "select " + select_.columns + " from " + select_.from + where.Where() + " order by " + OrderBy();
    // The rows stream from the server in the grid's order, a chunk at a time.
    ChunkProducer produce = [this, &statement, &where](const ChunkWriter& write) {
        sql::DataSet chunk;
        std::vector<sql::FieldDef> fields;
        sql::StreamStatement(
            module_.UniConnection1, statement, where.params,
            [&](std::vector<sql::FieldDef> defs) {
                // The definitions are kept as well as handed on, because the chunk is set up again
                // from them after each write.
                fields = defs;
                chunk.DefineFields(std::move(defs));
            },
            [&](std::span<const sql::Value> row) {
                chunk.AppendRow(row);
                // Collects rows until the chunk is full: 4500 rows are written as 2000, 2000 and,
                // after the stream ends, 500.
                if (chunk.PhysicalCount() < kExportChunk) return;
                write(chunk);
                chunk.DefineFields(fields);
            });
        // Writes the incomplete last chunk; an empty result writes nothing.
        if (chunk.Active() && chunk.PhysicalCount() > 0) write(chunk);
    };
    try {
        exporter(*UniDBGrid1, ExportTitle(), produce);
    } catch (const sql::Error& e) {
        ShowLoadError(e);
    }
}

// ---- the main window's list functions ------------------------------------------------------

void RegisterListFunction(uint8_t functionCode) {
    FunctionFrameClass frameClass;
    frameClass.className = "TFrameFunctionTemplate";
    frameClass.create = [](web::Control& tab, uint8_t code, const std::string& name) -> web::Frame* {
        auto* frame = tab.Add<TFrameFunctionTemplate>(name);
        // The rights go first, as SetListKind builds the filter and the select from them.
        frame->SetRightsOf(code);
        frame->SetListKind(code);
        return frame;
    };
    frameClass.shown = [](web::Frame& frame, bool created) {
        // The cast relies on `create` above, which makes frames of this class only.
        auto& list = static_cast<TFrameFunctionTemplate&>(frame);
        // A new frame starts with its filter's values. Showing it again reloads it with the page
        // and conditions the user left.
        if (created) list.ShowList();
        else list.RefreshList();
    };
    RegisterFunctionFrame(functionCode, std::move(frameClass));
}

void RegisterListFrameFunctions() {
    RegisterAuditLogList();
    for (uint8_t code : {uint8_t{funcSystemCode}, uint8_t{funcUserLogs}, uint8_t{funcFlowupDetail}})
        RegisterListFunction(code);
}

}  // namespace tavrin
