#include "shell/FrameFunctionTemplate.h"

#include "platform/sql/Transaction.h"
#include "platform/web/Html.h"
#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"
#include "session/Helpers.h"
#include "session/MainModule.h"
#include "shell/DialogConfirmDelete.h"
#include "shell/FrameFilterArticle.h"
#include "shell/FrameFilterCustomerInfo.h"
#include "shell/FrameFilterFlowupDetail.h"
#include "shell/FrameFilterSystemCode.h"
#include "shell/FrameFilterUserInfo.h"
#include "shell/FrameFilterUserLogs.h"
#include "shell/FunctionRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tavrin {
namespace {

using web::Align;
using web::ModalResult;

// ---- what feature folders plug in ------------------------------------------

struct Plugins {
    std::shared_mutex mutex;
    std::map<int, TFrameFunctionTemplate::RecordDialogOpener> dialogs;
    TFrameFunctionTemplate::ArticleViewer articleViewer;
    TFrameFunctionTemplate::ListExporter exporter;
};

Plugins& ThePlugins() {
    static Plugins plugins;
    return plugins;
}

TFrameFunctionTemplate::RecordDialogOpener FindRecordDialog(int templateType) {
    Plugins& p = ThePlugins();
    std::shared_lock lock(p.mutex);
    auto it = p.dialogs.find(templateType);
    return it == p.dialogs.end() ? nullptr : it->second;
}

// ---- the template types ---------------------------------------------------------

bool IsConfiguredList(int type) {
    switch (type) {
        case 1: case 3: case 6: case 8: case 9: case 10: case 11: case 13:
            return true;
        default:
            return false;
    }
}

uint8_t LogFunctionCodeOf(int type) {
    switch (type) {
        case 1: return funcUser;
        case 3: return funcSystemCode;
        case 6: return funcCustomer;
        case 8: return funcFlowup;
        case 9: return funcSmsRecords;
        case 10: return funcArticle;
        case 11: return funcUserLogs;
        case 13: return funcFlowupDetail;
        default: return funcNone;
    }
}

// "code lookup n on column c as A": a left join of the code of one type.
std::string CodeLookup(int codeType, const std::string& column, const std::string& alias) {
    return " left join SystemCodeInfo " + alias + " on " + alias + ".Code=" + column + " and " + alias +
           ".Type=" + std::to_string(codeType);
}

// The three code lookups of the follow-up lists; the follow-up type keeps the
// table's own name.
std::string FlowupCodeLookups() {
    return " left join SystemCodeInfo on SystemCodeInfo.Code=CustomerFlowupInfo.FlowupType and SystemCodeInfo.Type=1" +
           CodeLookup(6, "CustomerFlowupInfo.PayBankCode", "PayBankInfo") +
           CodeLookup(8, "CustomerFlowupInfo.ProductType", "ProductInfo");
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
    for (size_t i = point; i > 3; i -= 3) text.insert(i - 3, ",");
    if (negative && text.find_first_not_of("0.,") != std::string::npos) text.insert(0, "-");
    return text;
}

// Number of a text cell such as "12.5"; empty or unreadable text counts 0.
double AmountOf(const sql::Value& value) { return value.IsNull() ? 0.0 : value.AsDouble(0.0); }

std::string AndFilters(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return "(" + a + ") and (" + b + ")";
}

}  // namespace

void TFrameFunctionTemplate::RegisterRecordDialog(int templateType, RecordDialogOpener opener) {
    Plugins& p = ThePlugins();
    std::unique_lock lock(p.mutex);
    if (opener) p.dialogs[templateType] = std::move(opener);
    else p.dialogs.erase(templateType);
}

void TFrameFunctionTemplate::RegisterArticleViewer(ArticleViewer viewer) {
    Plugins& p = ThePlugins();
    std::unique_lock lock(p.mutex);
    p.articleViewer = std::move(viewer);
}

void TFrameFunctionTemplate::RegisterExporter(ListExporter exporter) {
    Plugins& p = ThePlugins();
    std::unique_lock lock(p.mutex);
    p.exporter = std::move(exporter);
}

// ---- the frame ------------------------------------------------------------------

TFrameFunctionTemplate::TFrameFunctionTemplate(web::Control& parent, std::string name)
    : Frame(parent, std::move(name)),
      UniQuery1(UniMainModule()->UniConnection1),
      UniQuery2(UniMainModule()->UniConnection1),
      module_(*UniMainModule()) {
    SetBorder(false);

    PanelDatas = Add<web::Panel>("PanelDatas");
    PanelDatas->SetAlign(Align::Client);
    PanelDatas->SetBorder(false);

    PanelTools = PanelDatas->Add<web::Panel>("PanelTools");
    PanelTools->SetAlign(Align::Top);
    PanelTools->SetHeight(kToolsHeight);
    PanelTools->SetBorder(false);

    PanelFilterValues = PanelTools->Add<web::Panel>("PanelFilterValues");
    PanelFilterValues->SetAlign(Align::Client);
    PanelFilterValues->SetBorder(false);

    PanelButtons = PanelFilterValues->Add<web::Panel>("PanelButtons");
    PanelButtons->SetAlign(Align::Top);
    PanelButtons->SetHeight(36);
    PanelButtons->SetBorder(false);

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
    PanelFilterTitleHeader->OnToggle = [this](bool collapsed) { PanelFilterTitleHeaderToggle(collapsed); };

    PanelFilterButtons = PanelButtons->Add<web::Panel>("PanelFilterButtons");
    PanelFilterButtons->SetAlign(Align::Left);
    PanelFilterButtons->SetWidth(216);
    PanelFilterButtons->SetBorder(false);
    PanelFilterButtons->SetVisible(false);
    btnSearch = PanelFilterButtons->Add<web::Button>("btnSearch", "<i class=\"icon-search\"></i>查询");
    btnSearch->SetBounds(8, 5, 90, 26);
    btnSearch->SetMask("正在查找...");
    btnSearch->OnClick = [this] { btnSearchClick(); };
    btnReset = PanelFilterButtons->Add<web::Button>("btnReset", "<i class=\"icon-undo\"></i>重置");
    btnReset->SetBounds(108, 5, 90, 26);
    btnReset->SetHint("重置查找条件");
    btnReset->SetMask("正在处理中...");
    btnReset->OnClick = [this] { btnResetClick(); };

    UniPanelToolBar = PanelButtons->Add<web::Panel>("UniPanelToolBar");
    UniPanelToolBar->SetAlign(Align::Right);
    UniPanelToolBar->SetWidth(575);
    UniPanelToolBar->SetBorder(false);
    // Right-aligned in reverse order, so that the shown buttons sit side by
    // side from the right end in the order 增加 修改 删除 分配 短信 刷新 导入 导出.
    auto addButton = [this](const char* name, const char* icon, const char* text, const char* hint, bool masked) {
        auto* b = UniPanelToolBar->Add<web::Button>(name, std::string("<i class=\"icon-") + icon + "\"></i>" + text);
        b->SetAlign(Align::Right);
        b->SetWidth(66);
        b->SetProp("margins", web::RawJson{R"({"left":2,"top":6,"right":2,"bottom":5})"});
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
    btnAdd->OnClick = [this] { btnAddClick(); };
    btnEdit->OnClick = [this] { btnEditClick(); };
    btnDelete->OnClick = [this] { btnDeleteClick(); };
    btnRefresh->OnClick = [this] { RefreshList(); };
    btnExportToExcel->OnClick = [this] { btnExportToExcelClick(); };

    UniDBGrid1 = PanelDatas->Add<web::DBGrid>("UniDBGrid1");
    UniDBGrid1->SetAlign(Align::Client);
    UniDBGrid1->SetDataSet(&ClientDataSet1);
    UniDBGrid1->SetKeyField(KeyField);
    UniDBGrid1->SetPageSize(kPageSize);
    UniDBGrid1->SetTickColumn(true);
    UniDBGrid1->SetLoadMask("正在加载...");
    // Row links are accepted only as they were shown on the page.
    UniDBGrid1->AddLinkEvent("ModifyRecord");
    UniDBGrid1->AddLinkEvent("DeleteRecord");
    UniDBGrid1->AddLinkEvent("ViewArticle");
    web::GridColumn& actions = UniDBGrid1->AddColumn(kActionField, "操作", 120);
    actions.sortable = false;
    actions.html = true;
    actions.getText = true;
    UniDBGrid1->OnGetCellText = [this](int row, const web::GridColumn& column, std::string& text) {
        ClientDataSet1GetText(row, column, text);
    };
    UniDBGrid1->OnGetRowColor = [this](int row, std::string& color) { UniDBGrid1GetRowColor(row, color); };
    UniDBGrid1->OnSort = [this](const std::string& field, bool descending) { UniDBGrid1ColumnSort(field, descending); };
    UniDBGrid1->OnAjaxEvent = [this](const std::string& event, const web::Params& params) {
        UniDBGrid1AjaxEvent(event, params);
    };
    UniDBGrid1->SetPagingText(PagingText());

    UniFrameCreate();
}

TFrameFunctionTemplate::~TFrameFunctionTemplate() = default;

void TFrameFunctionTemplate::UniFrameCreate() {
    FixedFilter.clear();
    PanelFilterTitleHeader->SetAlign(Align::Top);
    PanelFilterTitleHeader->SetHeight(25);
}

// ---- configuration ------------------------------------------------------------------

void TFrameFunctionTemplate::SetRights(const TFunctionRights& rights) {
    Rights = rights;
    btnAdd->SetVisible(rights.Add);
    btnEdit->SetVisible(rights.Edit);
    btnDelete->SetVisible(rights.Delete);
    btnExportToExcel->SetVisible(rights.Export);
    btnImport->SetVisible(rights.Import);
    btnAlert->SetVisible(rights.Assign);
    btnSendSms->SetVisible(rights.SendSms);
    if (web::GridColumn* actions = UniDBGrid1->FindColumn(kActionField)) actions->visible = rights.Edit || rights.Delete;
}

void TFrameFunctionTemplate::SetTemplateType(int type) {
    if (type < 0 || type > 13) return;
    TemplateType = type;
    TableName = std::string(TableNames[static_cast<size_t>(type)]);
    if (!IsConfiguredList(type)) return;

    LogFunctionCode = LogFunctionCodeOf(type);
    UniQuery1.Close();
    KeyField = "ID";
    UniDBGrid1->SetKeyField(KeyField);
    Initialized = false;

    CreateFilter();
    BuildSql();
    LearnColumns();
    AddFieldColumns();

    if (FilterFoldable && Filter) {
        PanelFilterTitle->SetVisible(true);
        PanelFilterButtons->SetVisible(true);
        Filter->SetVisible(true);
        PanelFilterTitle->SetAlign(Align::Left);
        PanelFilterTitle->SetWidth(105);
        LayoutFilter();
    }
    Initialized = true;
}

void TFrameFunctionTemplate::CreateFilter() {
    if (Filter) {
        Filter->Parent()->DeleteChild(Filter);
        Filter = nullptr;
    }
    FilterFoldable = false;
    switch (TemplateType) {
        case 1: Filter = PanelButtons->Add<TFrameFilterUserInfo>("FrameFilterUserInfo", UniQuery2); break;
        case 3: Filter = PanelButtons->Add<TFrameFilterSystemCode>("FrameFilterSystemCode", UniQuery2); break;
        case 6:
            Filter = PanelFilterValues->Add<TFrameFilterCustomerInfo>("FrameFilterCustomerInfo", UniQuery2);
            FilterFoldable = true;
            break;
        case 10:
            Filter = PanelFilterValues->Add<TFrameFilterArticle>("FrameFilterArticle", UniQuery2);
            FilterFoldable = true;
            break;
        case 11:
            Filter = PanelFilterValues->Add<TFrameFilterUserLogs>("FrameFilterUserLogs", UniQuery2);
            FilterFoldable = true;
            break;
        case 13:
            Filter = PanelFilterValues->Add<TFrameFilterFlowupDetail>("FrameFilterFlowupDetail", UniQuery2);
            FilterFoldable = true;
            break;
        default:
            return;
    }
    Filter->Rights = Rights;
    Filter->SetAlign(Align::Client);
    Filter->OnSearch = [this](TFrameFilter& sender, const std::string& rowFilter, const FilterCondition& condition,
                              int height, const std::string& caption) {
        FilterSearch(sender, rowFilter, condition, height, caption);
    };
    Filter->DefaultHeight = PanelTools->Height();
    Filter->SetVisible(FilterFoldable ? !FilterText.empty() : true);
}

void TFrameFunctionTemplate::BuildSql() {
    BaseParams.clear();
    baseHasWhere_ = false;
    const char* placeholder = kSqlWherePlaceholder;
    auto scope = [this](const char* ownerColumn) {
        ScopeCondition c = BuildDataScope(Rights, module_, ownerColumn);
        for (auto& p : c.params) BaseParams.push_back(p);
        return c.And();
    };
    switch (TemplateType) {
        case 1:
            BaseSql =
                "select UserInfo.*,DepartmentInfo.Name as DepartmentName,PostInfo.Name as PostName,SexInfo.Name as SexName "
                "from UserInfo left join DepartmentInfo on DepartmentInfo.ID=UserInfo.DepartmentId "
                "left join PostInfo on PostInfo.ID=UserInfo.PostId" +
                CodeLookup(4, "UserInfo.Sex", "SexInfo") + " where UserInfo.UserCode<>'admin'" +
                scope("UserInfo.UserCode");
            baseHasWhere_ = true;
            break;
        case 3:
            BaseSql =
                "select SystemCodeInfo.*,TypeInfo.Name as TypeA from SystemCodeInfo "
                "left join SystemCodeType TypeInfo on TypeInfo.ID=SystemCodeInfo.Type "
                "order by SystemCodeInfo.Type,SystemCodeInfo.ID";
            break;
        case 6:
            BaseSql =
                "select CustomerInfo.*,FlowupTypeInfo.Name as FlowupTypeName,CustomerClassInfo.Name as CustomerClassName,"
                "IndustryClassInfo.Name as IndustryClassName,CustomerFlowupInfo.*,UserInfo.RealName,UserInfo.DepartmentId,"
                "PayBankInfo.Name as PayBankName from CustomerInfo "
                "left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode" +
                CodeLookup(1, "CustomerInfo.FlowupType", "FlowupTypeInfo") +
                CodeLookup(2, "CustomerInfo.CustomerClass", "CustomerClassInfo") +
                CodeLookup(3, "CustomerInfo.IndustryClass", "IndustryClassInfo") +
                " left join tmpCustomerFlowupInfo as CustomerFlowupInfo on CustomerFlowupInfo.CustomerId=CustomerInfo.ID" +
                CodeLookup(6, "CustomerFlowupInfo.PayBankCode", "PayBankInfo") + " where UserInfo.Deleted=0" +
                scope("CustomerInfo.UserCode") + " " + placeholder + " order by CustomerInfo.CreateTime desc";
            baseHasWhere_ = true;
            break;
        case 8:
            BaseSql =
                "select CustomerFlowupInfo.*,SystemCodeInfo.Name as FlowupTypeName,PayBankInfo.Name as PayBankName,"
                "ProductInfo.Name as ProductName from CustomerFlowupInfo" +
                FlowupCodeLookups() +
                " where CustomerFlowupInfo.CustomerId=:CustomerId order by CustomerFlowupInfo.FlowupTime desc";
            BaseParams.emplace_back("CustomerId", ParamValue("CustomerId"));
            baseHasWhere_ = true;
            break;
        case 9:
            BaseSql =
                "select SmsRecordDetails.ID,SmsRecordDetails.MobileNumber,SmsRecords.SmsNote,SmsRecordDetails.SendTime,"
                "case when SmsRecordDetails.Success='1' then '发送成功' else '发送失败' end as SuccessName,"
                "SmsRecordDetails.ErrCode,UserInfo.RealName from SmsRecordDetails "
                "left join SmsRecords on SmsRecords.ID=SmsRecordDetails.RecordId "
                "left join UserInfo on UserInfo.UserCode=SmsRecords.UserCode "
                "where SmsRecordDetails.CustomerId=:CustomerId order by SmsRecordDetails.SendTime desc";
            BaseParams.emplace_back("CustomerId", ParamValue("CustomerId"));
            baseHasWhere_ = true;
            break;
        case 10:
            BaseSql = "select Articles.*,UserInfo.RealName from Articles "
                      "left join UserInfo on UserInfo.UserCode=Articles.UserCode" +
                      CodeLookup(7, "Articles.TypeId", "ArticleTypeInfo");
            // Articles of the types open to the user's department; "admin" reads all.
            if (!module_.IsAdmin()) {
                BaseSql += " where find_in_set(:ArticleDepartmentId,ArticleTypeInfo.Note)";
                BaseParams.emplace_back("ArticleDepartmentId", std::to_string(module_.DepartmentId));
                baseHasWhere_ = true;
            }
            BaseSql += std::string(" ") + placeholder + " order by Articles.CreateTime desc";
            break;
        case 11:
            BaseSql =
                "select UserLogs.*,UserInfo.RealName,FunctionInfo.FunctionName from UserLogs "
                "left join UserInfo on UserInfo.UserCode=UserLogs.UserCode "
                "left join FunctionInfo on FunctionInfo.FunctionCode=UserLogs.FunctionCode " +
                std::string(placeholder) + " order by UserLogs.OpDate desc";
            break;
        case 13:
            BaseSql =
                "select CustomerInfo.Name as CustomerName,UserInfo.UserCode,UserInfo.RealName as UserName,"
                "CustomerFlowupInfo.*,SystemCodeInfo.Name as FlowupTypeName,PayBankInfo.Name as PayBankName,"
                "ProductInfo.Name as ProductName,UserInfo.DepartmentId from CustomerFlowupInfo "
                "left join CustomerInfo on CustomerInfo.ID=CustomerFlowupInfo.CustomerId "
                "left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode" +
                FlowupCodeLookups() + " where UserInfo.Deleted=0" + scope("CustomerInfo.UserCode") + " " +
                placeholder + " order by CustomerFlowupInfo.FlowupTime desc";
            baseHasWhere_ = true;
            break;
        default:
            BaseSql.clear();
            break;
    }
}

std::string TFrameFunctionTemplate::SqlWithCondition(const std::string& condition) const {
    const size_t at = BaseSql.find(kSqlWherePlaceholder);
    if (at == std::string::npos) return BaseSql;
    std::string replacement;
    if (!condition.empty()) replacement = (baseHasWhere_ ? "and (" : "where (") + condition + ")";
    std::string sql = BaseSql;
    sql.replace(at, std::string_view(kSqlWherePlaceholder).size(), replacement);
    return sql;
}

// Runs the query once with a condition that matches no row, only to learn its
// columns; the grid's dataset takes them.
void TFrameFunctionTemplate::LearnColumns() {
    const bool hasPlaceholder = BaseSql.find(kSqlWherePlaceholder) != std::string::npos;
    const std::string sql = hasPlaceholder ? SqlWithCondition(TableName + ".ID=0") : BaseSql + " limit 0";
    try {
        UniQuery1.SetSQL(sql);
        UniQuery1.SetParams(BaseParams);
        UniQuery1.Open();
        std::swap(ClientDataSet1, UniQuery1.Data());
    } catch (const std::exception& e) {
        ServerLogTag("list", "columns of list " + std::to_string(TemplateType) + " unknown: " + e.what());
        ClientDataSet1.Close();
    }
    UniQuery1.Close();
}

void TFrameFunctionTemplate::AddFieldColumns() {
    // Drop the columns of an earlier configuration; the action column stays.
    auto& columns = UniDBGrid1->Columns();
    columns.erase(std::remove_if(columns.begin(), columns.end(),
                                 [](const web::GridColumn& c) { return c.field != kActionField; }),
                  columns.end());
    if (!ClientDataSet1.Active()) return;
    try {
        UniQuery2.SetSQL(
            "select FieldName,Title,ColWidth,IsGetText,IsDate from FieldDefines where IsDisplay='1' and IsUse='1' "
            "and TableName=:TableName order by OrderId");
        UniQuery2.Param("TableName") = TableName;
        UniQuery2.Open();
        for (; !UniQuery2.Eof(); UniQuery2.Next()) {
            const int field = ClientDataSet1.FieldIndex(UniQuery2.FieldByName("FieldName").AsString());
            if (field < 0) continue;
            const sql::FieldDef& def = ClientDataSet1.Field(field);
            const bool memo = def.type == sql::FieldType::Memo;
            const int isDate = UniQuery2.FieldByName("IsDate").AsInt(0);
            web::GridColumn& column =
                UniDBGrid1->AddColumn(def.name, UniQuery2.FieldByName("Title").AsString(),
                                      UniQuery2.FieldByName("ColWidth").AsInt(100));
            column.align = "left";
            column.sortable = !memo;
            column.tag = isDate;
            column.getText = memo || UniQuery2.FieldByName("IsGetText").AsInt(0) >= 1 || isDate != 0;
            if (def.type == sql::FieldType::DateTime && column.width < 150) column.width = 150;
            if (TemplateType == 10 && web::SameText(def.name, "Note")) {
                column.html = true;  // the "查看" link
                column.sortable = false;
            }
        }
    } catch (const std::exception& e) {
        ServerLogTag("list", "field definitions of " + TableName + " unreadable: " + e.what());
    }
    UniQuery2.Close();
}

void TFrameFunctionTemplate::SetParam(const std::string& name, sql::Value value) {
    for (auto& [n, v] : Params)
        if (web::SameText(n, name)) {
            v = std::move(value);
            return;
        }
    Params.emplace_back(name, std::move(value));
}

sql::Value TFrameFunctionTemplate::ParamValue(std::string_view name) const {
    for (auto& [n, v] : Params)
        if (web::SameText(n, name)) return v;
    return {};
}

// ---- loading -----------------------------------------------------------------------

void TFrameFunctionTemplate::ShowList() {
    FilterText.clear();
    if (Filter) Filter->Search();
    else LoadData("");
}

void TFrameFunctionTemplate::LoadData(const std::string& rowFilter) {
    if (BaseSql.empty()) return;
    const int remembered = ClientDataSet1.Active() ? std::max(0, ClientDataSet1.RecNo()) : 0;
    try {
        UniQuery1.SetSQL(SqlWithCondition(FilterSql.sql));
        UniQuery1.SetParams(BaseParams);
        UniQuery1.SetParams(FilterSql.params);
        UniQuery1.Open();
        // The new rows take the row filter and the order the user chose before
        // they replace what the grid shows: a failure up to here keeps the list
        // as it was.
        sql::DataSet& fresh = UniQuery1.Data();
        fresh.SetFilter(AndFilters(rowFilter, FixedFilter));
        const std::string indexField = ClientDataSet1.IndexField();
        if (!indexField.empty() && fresh.FieldIndex(indexField) >= 0)
            fresh.SetIndex(indexField, ClientDataSet1.IndexDescending());
        std::swap(ClientDataSet1, fresh);
        UniQuery1.Close();
        fresh.ClearFilter();
        fresh.ClearIndex();

        if (!Adding && remembered > 0 && remembered < ClientDataSet1.RecordCount()) ClientDataSet1.SetRecNo(remembered);
        else ClientDataSet1.First();
        UniDBGrid1->ClearTicks();
        // The grid stays on the page the user looks at (clamped to the new
        // rows); an add shows the first page with the first row.
        if (Adding) UniDBGrid1->SetPage(0);
        else UniDBGrid1->SetPage(UniDBGrid1->Page());
        ClientDataSet1AfterOpen();
    } catch (const std::exception& e) {
        ServerLogTag("list", "loading list " + std::to_string(TemplateType) + " failed: " + e.what());
        UniQuery1.Close();
        UniQuery1.Data().ClearFilter();
    }
}

void TFrameFunctionTemplate::ClientDataSet1AfterOpen() { UniDBGrid1->SetPagingText(PagingText()); }

std::string TFrameFunctionTemplate::PagingText() {
    const int count = ClientDataSet1.Active() ? ClientDataSet1.RecordCount() : 0;
    std::string text = "每页" + std::to_string(kPageSize) + "行，记录总数：" + std::to_string(count);
    if (TemplateType == 13) {
        double planned = 0, sales = 0;
        const int planField = ClientDataSet1.FieldIndex("PlanBuyMoney");
        const int saleField = ClientDataSet1.FieldIndex("SaleMoney");
        for (int row = 0; row < count; ++row) {
            if (planField >= 0) planned += AmountOf(ClientDataSet1.Cell(row, planField));
            if (saleField >= 0) sales += AmountOf(ClientDataSet1.Cell(row, saleField));
        }
        text += "，总金额：" + FormatThousands(planned, 2) + "，营销费用：" + FormatThousands(sales, 2);
    }
    return text;
}

// ---- cells ---------------------------------------------------------------------------

void TFrameFunctionTemplate::ClientDataSet1GetText(int row, const web::GridColumn& column, std::string& text) {
    if (!ClientDataSet1.Active() || row < 0 || row >= ClientDataSet1.RecordCount()) {
        text.clear();
        return;
    }
    const int keyField = ClientDataSet1.FieldIndex(KeyField);
    const std::string key = keyField >= 0 ? ClientDataSet1.Cell(row, keyField).AsString() : std::string();
    if (column.field == kActionField) {
        text.clear();
        bool mayEdit = Rights.Edit;
        if (TemplateType == 10 && !module_.IsAdmin())
            mayEdit = mayEdit && ClientDataSet1.Cell(row, "UserCode").AsString() == module_.UserCode;
        if (mayEdit) text = web::AjaxLink("ModifyRecord", "ID=" + key, "修改");
        if (Rights.Delete) {
            if (!text.empty()) text += "&nbsp;&nbsp;";
            text += web::AjaxLink("DeleteRecord", "ID=" + key, "删除");
        }
        return;
    }
    if (TemplateType == 10 && web::SameText(column.field, "Note")) {
        text = web::AjaxLink("ViewArticle", "ID=" + key, "查看");
        return;
    }
    const int field = ClientDataSet1.FieldIndex(column.field);
    if (field < 0) return;
    // The zero day stands for "no date" and is never shown.
    if (IsDateKind(ClientDataSet1.Field(field).type) && text.find("1899-12-30") != std::string::npos) text.clear();
}

void TFrameFunctionTemplate::UniDBGrid1GetRowColor(int row, std::string& color) {
    // Departed staff are drawn in red.
    if (TemplateType == 1 && ClientDataSet1.Cell(row, "Deleted").AsInt(0) == 1) color = "#ff0000";
}

void TFrameFunctionTemplate::UniDBGrid1ColumnSort(const std::string& field, bool descending) {
    module_.SortDataSet(ClientDataSet1, field, !descending);
}

// ---- filter ----------------------------------------------------------------------------

void TFrameFunctionTemplate::FilterSearch(TFrameFilter& sender, const std::string& rowFilter,
                                          const FilterCondition& condition, int height, const std::string& caption) {
    if (!Initialized) return;
    FilterText = rowFilter;
    FilterCaption = caption;
    FilterSql = condition;
    UniDBGrid1->SetPage(0);  // new conditions start on the first page
    LoadData(rowFilter);

    if (height <= 0) height = sender.DefaultHeight;
    if (!FilterFolded && PanelTools->Height() != height) PanelTools->SetHeight(height);
    if (FilterFoldable) {
        if (!FilterFolded) {
            sender.SetVisible(true);
            PanelFilterButtons->SetVisible(true);
        }
        PanelFilterTitle->SetVisible(true);
    } else {
        sender.SetVisible(!FilterText.empty() || !FilterSql.Empty());
    }
    if (sender.Visible() || FilterFoldable) {
        const int previous = ToolsHeight;
        ToolsHeight = height;
        if (height != previous) LayoutFilter();
    }
}

void TFrameFunctionTemplate::LayoutFilter() {
    if (!FilterFoldable || !Filter) return;
    if (!FilterFolded) {
        PanelFilterButtons->SetVisible(true);
        Filter->SetVisible(true);
        PanelTools->SetHeight(ToolsHeight);
        PanelFilterTitle->SetAlign(Align::Left);
        PanelFilterTitle->SetWidth(105);
        PanelFilterTitleHeader->SetTitle("查询条件");
    } else {
        PanelFilterButtons->SetVisible(false);
        Filter->SetVisible(false);
        PanelTools->SetHeight(Filter->DefaultHeight);
        PanelFilterTitle->SetAlign(Align::Client);
        PanelFilterTitleHeader->SetTitle(FilterCaption.empty() ? std::string("查询条件")
                                                               : "查询条件>" + FilterCaption);
    }
}

void TFrameFunctionTemplate::PanelFilterTitleHeaderToggle(bool collapsed) {
    // The header starts collapsed while the filter area is open: opening the
    // header folds the area into its caption line, and back.
    FilterFolded = !collapsed;
    if (Filter) LayoutFilter();
}

void TFrameFunctionTemplate::btnSearchClick() {
    if (Filter) Filter->Search();
}

void TFrameFunctionTemplate::btnResetClick() {
    if (Filter) Filter->Reset();
}

// ---- records ------------------------------------------------------------------------------

std::string TFrameFunctionTemplate::CurrentKey() const { return ClientDataSet1.FieldByName(KeyField).AsString(); }

void TFrameFunctionTemplate::GotoOnlyRow() {
    if (ClientDataSet1.Active() && ClientDataSet1.RecordCount() == 1) ClientDataSet1.First();
}

bool TFrameFunctionTemplate::GotoKey(const std::string& key) {
    if (!ClientDataSet1.Active() || key.empty()) return false;
    const int field = ClientDataSet1.FieldIndex(KeyField);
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

std::string TFrameFunctionTemplate::CurrentDeleteCondition() const {
    // Codes are numbered per type: a code row is only the same row when its type
    // matches too. The type is written as a number, never as stored text.
    if (TemplateType != 3) return {};
    return "Type=" + std::to_string(ClientDataSet1.FieldByName("Type").AsInt(0));
}

int TFrameFunctionTemplate::RecordCodeType() const {
    if (Adding) {
        auto* codeTypes = dynamic_cast<TFrameFilterSystemCode*>(Filter);
        return codeTypes ? codeTypes->SelectedType() : 0;
    }
    return ClientDataSet1.FieldByName("Type").AsInt(0);
}

void TFrameFunctionTemplate::btnAddClick() {
    Adding = true;
    OpenRecordDialog("");
}

void TFrameFunctionTemplate::btnEditClick() {
    if (!savedRowChange_) savedRowChange_ = UniDBGrid1->OnRowChange;
    GotoOnlyRow();
    if (ClientDataSet1.Active() && ClientDataSet1.RecordCount() > 0) EditRecord(CurrentKey());
}

void TFrameFunctionTemplate::EditRecord(const std::string& key) {
    Adding = false;
    OpenRecordDialog(key);
}

void TFrameFunctionTemplate::OpenRecordDialog(const std::string& key) {
    GotoOnlyRow();
    RecordDialogOpener open = FindRecordDialog(TemplateType);
    if (!open) return;
    if (TemplateType == 6) {
        // The customer dialog may walk the ticked rows; the owner's reaction to
        // row changes waits until it has closed.
        if (UniDBGrid1->OnRowChange) savedRowChange_ = std::move(UniDBGrid1->OnRowChange);
        UniDBGrid1->OnRowChange = nullptr;
    }
    open(*this, key, [this](ModalResult result) { RecordDialogClosed(result); });
}

void TFrameFunctionTemplate::RecordDialogClosed(ModalResult result) {
    if (!UniDBGrid1->OnRowChange && savedRowChange_) UniDBGrid1->OnRowChange = savedRowChange_;
    savedRowChange_ = nullptr;
    if (result != ModalResult::OK) return;
    LoadData(FilterText);
    if (OnDataChanged) OnDataChanged(*this);
}

void TFrameFunctionTemplate::UniDBGrid1AjaxEvent(const std::string& event, const web::Params& params) {
    const std::string& key = params.Get("ID");
    if (event == "ModifyRecord") {
        // Only what the row links allow: the edit right, and for articles of
        // other authors none unless "admin".
        if (!Rights.Edit || !GotoKey(key)) return;
        if (TemplateType == 10 && !module_.IsAdmin() && ClientDataSet1.FieldByName("UserCode").AsString() != module_.UserCode)
            return;
        EditRecord(key);
    } else if (event == "DeleteRecord") {
        if (!Rights.Delete || !GotoKey(key)) return;
        DeleteCondition = CurrentDeleteCondition();
        DeleteOneRecord(key);
    } else if (event == "ViewArticle") {
        if (TemplateType != 10 || !GotoKey(key)) return;
        ArticleViewer view;
        {
            Plugins& p = ThePlugins();
            std::shared_lock lock(p.mutex);
            view = p.articleViewer;
        }
        if (view) view(*this, key);
    }
}

// ---- deleting -----------------------------------------------------------------------------

void TFrameFunctionTemplate::btnDeleteClick() {
    GotoOnlyRow();
    if (!ClientDataSet1.Active() || ClientDataSet1.RecordCount() == 0) return;
    const std::vector<int> ticked = UniDBGrid1->TickedRows();
    if (ticked.empty()) {
        GetSession().MessageDlg("请选择要删除记录！", web::MessageKind::Info);
        return;
    }
    Adding = false;
    DeleteCondition = CurrentDeleteCondition();
    std::vector<std::string> keys;
    for (int row : ticked) keys.push_back(UniDBGrid1->RowKey(row));
    if (keys.empty()) return;
    DeleteKeys = std::move(keys);
    ConfirmDelete(true);
}

void TFrameFunctionTemplate::DeleteOneRecord(const std::string& key) {
    Adding = false;
    DeleteKeys = {key};
    ConfirmDelete(false);
}

void TFrameFunctionTemplate::ConfirmDelete(bool batch) {
    if (batch) {
        auto& dialog = GetSession().Single<TDialogConfirmDelete>();
        dialog.SetGrid(UniDBGrid1, &ClientDataSet1);
        dialog.ShowModal([this, &dialog](ModalResult result) { DeleteConfirmed(&dialog, result); });
    } else {
        GetSession().MessageDlg("确认要删除吗？", web::MessageKind::Confirm,
                                [this](ModalResult result) { DeleteConfirmed(nullptr, result); });
    }
}

void TFrameFunctionTemplate::DeleteConfirmed(TDialogConfirmDelete* dialog, ModalResult result) {
    if (result != ModalResult::Yes || !Rights.Delete) return;
    Adding = false;
    if (dialog) {
        std::vector<std::string> keys;
        if (dialog->SelectType() == TDialogConfirmDelete::kWholeQuery) {
            // Every row of the current query that passes the row filter, on
            // every page.
            for (int row = 0; row < ClientDataSet1.RecordCount(); ++row) keys.push_back(UniDBGrid1->RowKey(row));
        } else {
            for (int row : UniDBGrid1->TickedRows()) keys.push_back(UniDBGrid1->RowKey(row));
        }
        if (!keys.empty()) DeleteKeys = std::move(keys);
    }

    try {
        // One transaction for the batch: a row that cannot be deleted is
        // skipped, anything else undoes the whole batch.
        sql::Transaction transaction(module_.UniConnection1);
        for (const std::string& key : DeleteKeys)
            module_.DeleteRecord(LogFunctionCode, TableName, DeleteCondition, KeyField, key);
        transaction.Commit();
    } catch (const std::exception& e) {
        ServerLogTag("list", "deletion from " + TableName + " rolled back: " + e.what());
    }

    GetSession().ShowMask(UniDBGrid1, "正在加载...");
    LoadData(FilterText);
    GetSession().HideMask(UniDBGrid1);
    if (OnDataChanged) OnDataChanged(*this);
}

// ---- export -----------------------------------------------------------------------------------

std::string TFrameFunctionTemplate::ExportTitle() const {
    switch (TemplateType) {
        case 1: return "员工信息";
        case 6: return "客户资料";
        case 8:
        case 13: return "客户跟进";
        default: return "导出数据";
    }
}

void TFrameFunctionTemplate::btnExportToExcelClick() {
    ListExporter exporter;
    {
        Plugins& p = ThePlugins();
        std::shared_lock lock(p.mutex);
        exporter = p.exporter;
    }
    if (exporter) exporter(*UniDBGrid1, ExportTitle());
}

// ---- the main window's list functions ------------------------------------------------------

void RegisterListFrameFunctions() {
    for (uint8_t code : {uint8_t{funcSystemCode}, uint8_t{funcUserLogs}, uint8_t{funcFlowupDetail}}) {
        FunctionFrameClass frameClass;
        frameClass.className = "TFrameFunctionTemplate";
        frameClass.create = [](web::Control& tab, uint8_t functionCode, const std::string& name) -> web::Frame* {
            auto* frame = tab.Add<TFrameFunctionTemplate>(name);
            TUniMainModule& module = *UniMainModule();
            frame->SetRights(module.GetRights(functionCode));
            frame->SetTemplateType(TUniMainModule::GetTemplateType(functionCode));
            return frame;
        };
        frameClass.shown = [](web::Frame& frame, bool created) {
            auto& list = static_cast<TFrameFunctionTemplate&>(frame);
            if (created) list.ShowList();
            else list.RefreshList();
        };
        RegisterFunctionFrame(code, std::move(frameClass));
    }
}

}  // namespace tavrin
