#pragma once
// A record dialog whose rows are the field panels of one table (the customer
// and the follow-up dialog): the panels are built when the dialog shows,
// with the code icons beside their drop-downs, and the window fits them.
#include "customers/CustomerRecordScreens.h"
#include "platform/sql/Query.h"
#include "platform/web/RecordDialog.h"

#include <memory>
#include <string>

namespace tavrin {

class TUnitSystemCode;

class TFieldsRecordDialog : public web::RecordDialog {
public:
    static constexpr int kClientWidth = 520;

    ~TFieldsRecordDialog() override;

    // The field panels (the body).
    web::Control* sbCustom;

protected:
    // `caption` is the design caption ("客户信息"), `table` the table whose
    // field definitions make the rows.
    TFieldsRecordDialog(web::Session& session, std::string name, std::string caption, std::string table,
                        std::string footerRowName = {});

    // Builds the field panels; false when they could not be read (the
    // dialog then says so and cannot save).
    bool BuildFields();
    // Sizes the window to the fields and the footer, within the screen.
    void FitToFields();
    // "添加" or "修改" before the caption.
    void SetTitleFor(bool adding);

    sql::Query UniQuery1;
    sql::Query UniQuery2;
    // The record was read (always for a new one): only then may OK write.
    RecordRead read_ = RecordRead::Ready;

private:
    std::unique_ptr<TUnitSystemCode> systemCode_;
    std::string caption_;
    std::string table_;
};

}  // namespace tavrin
