/*
 * Builds a form whose scroll box TUnitCustomFields fills with editors for one table; Save and Load
 * then work on that same box, with edtKey naming the row. HostHooks gives the session a
 * TUniMainModule and makes it current before the first form is created, because the THostForm
 * constructor takes its database connection from UniMainModule(). Each request sets that current
 * module again and clears it at its end. A test calls FieldsTest::Open to start the driver,
 * reaches the form through Host, and reads outcomes from lblResult or from the message boxes.
 */
#pragma once
// A stand-in for the dialogs that hold a field editor: a form with an
// editor of one table, saving the way the customer, follow-up and staff
// dialogs do (CheckValues, then INSERT or UPDATE through MakeSql and
// ParseFields), and buttons that open the field definition dialogs and the
// code dialog. One fresh database per test; the session signs in as the
// configured user without the login form.
#include "customers/CustomerScreens.h"
#include "fields/UnitCustomFields.h"
#include "fields/UnitSystemCode.h"
#include "platform/web/Session.h"
#include "platform/web/TestDriver.h"
#include "platform/base/DateTime.h"
#include "platform/base/StartPath.h"
#include "session/MainModule.h"
#include "tests/support/ScreenFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrin::test {

// table goes unquoted into the SQL of Save and Load, and Save also picks the insert's own column
// by it. The last three flags go straight to CreateCustomFields.
struct HostConfig {
    std::string table = "CustomerInfo";
    std::string userCode = "admin";
    bool readOnly = false;
    bool autoPos = false;
    bool customOnly = false;
};

class THostForm : public web::Form {
public:
    // Needs a current main module, since UniMainModule() is dereferenced here. Both queries share
    // that module's connection, so module_ has to be declared, and therefore initialised, before
    // them.
    THostForm(web::Session& session, HostConfig config)
        : web::Form(session, "HostForm", web::FormKind::Main),
          config_(std::move(config)),
          module_(*UniMainModule()),
          UniQuery1(module_.UniConnection1),
          UniQuery2(module_.UniConnection1) {
        SetBounds(0, 0, 1024, 760);
        sbCustom = Add<web::ScrollBox>("sbCustom");
        sbCustom->SetBounds(0, 40, 600, 700);
        edtKey = Add<web::Edit>("edtKey");
        edtKey->SetBounds(620, 10, 100, 24);
        lblResult = Add<web::Label>("lblResult");
        lblResult->SetBounds(620, 40, 300, 24);
        auto button = [this](const char* name, int top, std::function<void()> click) {
            auto* b = Add<web::Button>(name, name);
            b->SetBounds(620, top, 120, 28);
            b->OnClick.Connect(std::move(click));
        };
        button("btnSave", 80, [this] { Save(); });
        button("btnLoad", 120, [this] { Load(); });
        button("btnCustomerFields", 160, [this] { OpenFields(funcCustomerFields); });
        button("btnFlowupFields", 200, [this] { OpenFields(funcFlowupFields); });
        button("btnUserFields", 240, [this] { OpenFields(funcUserFields); });
        edtCodeType = Add<web::Edit>("edtCodeType");
        edtCodeType->SetBounds(620, 280, 60, 24);
        edtCode = Add<web::Edit>("edtCode");
        edtCode->SetBounds(690, 280, 60, 24);
        // edtCodeType must hold a number before the click, because std::stoi throws on empty or
        // non-numeric text.
        button("btnCodeDialog", 320, [this] {
            ShowSystemCodeDialog(GetSession(), std::stoi(edtCodeType->Text()), edtCode->Text(),
                                 [this](web::ModalResult r) {
                                     lblResult->SetCaption(r == web::ModalResult::OK ? "code ok" : "code cancel");
                                 });
        });

        // The code helper must exist before the fields are created: its add, edit and delete
        // events are arguments of CreateCustomFields.
        codes = std::make_unique<TUnitSystemCode>(*this, *sbCustom, UniQuery2);
        top = 8;
        built = TUnitCustomFields::CreateCustomFields(UniQuery1, UniQuery2, config_.table, *sbCustom,
                                                      codes->AddEvent(), codes->EditEvent(), codes->DeleteEvent(),
                                                      top, config_.customOnly, config_.readOnly, config_.autoPos);
    }

    // Inserts (edtKey empty) or updates the row edtKey; "saved <ID>".
    void Save() {
        std::string warning;
        // A failed check shows the text left in warning and returns before any SQL is built, so
        // the row stays untouched.
        if (!TUnitCustomFields::CheckValues(*sbCustom, warning)) {
            GetSession().MessageDlg(warning, web::MessageKind::Warning);
            return;
        }
        sql::Params params;
        std::string values;
        const bool update = !edtKey->Text().empty();
        // values comes back in the form the statement needs, a set list for an update or a value
        // list for an insert, and params receives the matching bindings.
        TUnitCustomFields::MakeSql(*sbCustom, update, values, params);
        std::string sql;
        if (update) {
            sql = "update " + config_.table + " set " + values + " where ID=:ID";
            params.emplace_back("ID", edtKey->Text());
        } else {
            const std::string fields = TUnitCustomFields::ParseFields(*sbCustom);
            // One column besides the custom fields is always written, so the insert stays valid
            // without any: for CustomerInfo it is then "insert into CustomerInfo (UserCode) values
            // (:Own)". The commas are added only when fields and values are not empty.
            std::string own = config_.table == "CustomerFlowupInfo" ? "CustomerId" : "UserCode";
            sql = "insert into " + config_.table + " (" + own + (fields.empty() ? "" : "," + fields) + ") values (:Own" +
                  (values.empty() ? "" : "," + values) + ")";
            // Follow-up rows always belong to customer 1; for other tables the user code is "u"
            // followed by the current time text.
            params.emplace_back("Own", config_.table == "CustomerFlowupInfo" ? sql::Value(1)
                                                                              : sql::Value("u" + NowText()));
        }
        try {
            module_.UniConnection1.Execute(sql, params);
            // LastInsertId is read right after the insert on the same connection, before another
            // statement can change it.
            const int64_t id = update ? std::stoll(edtKey->Text()) : module_.UniConnection1.LastInsertId();
            lblResult->SetCaption("saved " + std::to_string(id));
        } catch (const std::exception&) {
            GetSession().MessageDlg("操作数据库失败！", web::MessageKind::Error);
        }
    }

    // Fills the editor from the row edtKey.
    void Load() {
        // UniQuery1 also served CreateCustomFields, so it is closed before it gets new SQL. The
        // parameter is set after SetSQL, which brings in :ID.
        UniQuery1.Close();
        UniQuery1.SetSQL("select * from " + config_.table + " where ID=:ID");
        UniQuery1.Param("ID") = edtKey->Text();
        UniQuery1.Open();
        // The values are copied into the editors while the query is still open; closing comes
        // last.
        TUnitCustomFields::SetValues(*sbCustom, UniQuery1.Data());
        UniQuery1.Close();
    }

    // code is one of the func...Fields constants. The callback only writes the answer to
    // lblResult; it does not rebuild the editors in sbCustom.
    void OpenFields(uint8_t code) {
        ShowCustomFieldsDialog(GetSession(), code, [this](bool changed) {
            lblResult->SetCaption(changed ? "fields changed" : "fields unchanged");
        });
    }

    web::ScrollBox* sbCustom;
    web::Edit* edtKey;
    web::Edit* edtCodeType;
    web::Edit* edtCode;
    web::Label* lblResult;
    std::unique_ptr<TUnitSystemCode> codes;
    int top = 0;
    bool built = false;  // what CreateCustomFields answered

private:
    HostConfig config_;
    TUniMainModule& module_;
    sql::Query UniQuery1;
    sql::Query UniQuery2;
};

// Both lambdas that need config capture it by value, since they run after this function has
// returned.
inline web::AppHooks HostHooks(HostConfig config) {
    web::AppHooks hooks;
    hooks.onSessionStart = [config](web::Session& session) {
        auto module = std::make_shared<TUniMainModule>();
        // The session keeps the shared pointer, so the module outlives this lambda and
        // onRequestBegin can fetch it again.
        session.SetData(module);
        SetCurrentMainModule(module.get());
        // When the start fails the session ends with the connect message, and false is returned
        // before a user code is set.
        if (!module->SessionStart()) {
            session.End(TUniMainModule::kConnectFailedMessage);
            return false;
        }
        // Setting the user code here takes the place of a login, and it is done before
        // showFirstForm runs.
        module->UserCode = config.userCode;
        return true;
    };
    hooks.onRequestBegin = [](web::Session& session) { SetCurrentMainModule(session.Data<TUniMainModule>()); };
    // Clearing the pointer keeps a module from staying current after its request.
    hooks.onRequestEnd = [](web::Session&) { SetCurrentMainModule(nullptr); };
    hooks.showFirstForm = [config](web::Session& session) { session.CreateForm<THostForm>(config)->Show(); };
    return hooks;
}

// The field panels in a host form on the shared screen fixture.
class FieldsTest : public ScreenTest {
protected:
    void SetUp() override { UseFolder(StartFolder("")); }

    static std::unique_ptr<web::TestDriver> Open(HostConfig config = {}) {
        auto d = std::make_unique<web::TestDriver>(HostHooks(std::move(config)));
        d->Start();
        return d;
    }
    // The cast to a reference throws std::bad_cast if the form of that name has another type.
    static THostForm& Host(web::TestDriver& d) {
        return dynamic_cast<THostForm&>(*d.GetSession().FindFormByName("HostForm"));
    }
    // Copies the texts, so the result stays usable after the boxes are answered.
    static std::vector<std::string> MessageTexts(web::TestDriver& d) {
        std::vector<std::string> out;
        for (auto& m : d.Messages()) out.push_back(m.text);
        return out;
    }
};

}  // namespace tavrin::test
