/*
 * Supplies the shared part of record dialogs whose rows come from a table's field definitions. The
 * constructor ties the code-icon helper to the dialog body, BuildFields fills that body, and
 * FitToFields then sizes the window, so it must come after BuildFields.
 */
#include "customers/FieldsRecordDialog.h"

#include "fields/UnitCustomFields.h"
#include "fields/UnitSystemCode.h"
#include "session/MainModule.h"

namespace tavrin {

TFieldsRecordDialog::TFieldsRecordDialog(web::Session& session, std::string name, std::string caption,
                                         std::string table, std::string footerRowName)
    : RecordDialog(session, std::move(name),
                   {.title = caption, .clientWidth = kClientWidth, .bodyName = "sbCustom",
                    .footerRowName = std::move(footerRowName)}),
      UniQuery1(UniMainModule()->UniConnection1),
      UniQuery2(UniMainModule()->UniConnection1),
      caption_(std::move(caption)),
      table_(std::move(table)) {
    sbCustom = body;
    // Created in the body because it needs sbCustom, which is set just above. It shares UniQuery2
    // with BuildFields.
    systemCode_ = std::make_unique<TUnitSystemCode>(*this, *sbCustom, UniQuery2);
}

// Defined here because the header only forward-declares TUnitSystemCode, and unique_ptr needs the
// complete type to delete it.
TFieldsRecordDialog::~TFieldsRecordDialog() = default;

bool TFieldsRecordDialog::BuildFields() {
    // Old panels go first, or a second showing would add the fields twice.
    sbCustom->DeleteChildren();
    int top = 8;
    return TUnitCustomFields::CreateCustomFields(UniQuery1, UniQuery2, table_, *sbCustom, systemCode_->AddEvent(),
                                                 systemCode_->EditEvent(), systemCode_->DeleteEvent(), top, false,
                                                 false, false);
}

void TFieldsRecordDialog::FitToFields() {
    const TUniMainModule* module = UniMainModule();
    FitHeight(BodyHeight(), module ? module->ScreenHeight : 0);
}

// The prefix goes before the stored caption, not the current title, so repeated calls never pile
// up prefixes.
void TFieldsRecordDialog::SetTitleFor(bool adding) { SetTitle(std::string(adding ? "添加" : "修改") + caption_); }

}  // namespace tavrin
