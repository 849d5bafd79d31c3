/*
 * Builds the frame of a record dialog: a footer docked at the bottom with an optional extra row
 * and the button pair, and a scrolling body that fills the rest. The constructor makes the footer
 * first and sizes it from its grid; callers then add labels and fields to the body. FitHeight sets
 * the final window height once the content is known, and ShowOnce runs the dialog and destroys it.
 */
#include "platform/web/RecordDialog.h"

#include "platform/web/Session.h"

#include <algorithm>

namespace tavrin::web {

namespace {
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 28;
constexpr int kButtonGap = 12;
constexpr int kFooterPadding = 10;
}  // namespace

RecordDialog::RecordDialog(Session& session, std::string name, const Options& options)
    : Dialog(session, std::move(name)), clientWidth_(options.clientWidth) {
    SetTitle(options.title);
    // The height is provisional until FitHeight replaces it; the width stays as given.
    SetClientSize(clientWidth_, 300);

    footer = Add<Panel>("pnlBottom");
    footer->SetAlign(Align::Bottom);
    footer->SetBorder(false);
    footer->SetStyle("border-top:1px solid #c0c0c0;box-shadow:inset 0 1px 0 #ffffff");
    SetGridLayout(*footer, {.columns = {0}, .rowGap = 0, .padding = {16, kFooterPadding, 16, kFooterPadding}});
    if (!options.footerRowName.empty()) {
        footerRow = footer->Add<Panel>(options.footerRowName);
        footerRow->SetBorder(false);
        SetCell(*footerRow, {.span = 0});
    }
    buttons = footer->Add<Panel>("pnlButtons");
    buttons->SetBorder(false);
    // Room for both grid columns and the gap between them: 2 * 80 + 12 = 172.
    buttons->SetWidth(2 * kButtonWidth + kButtonGap);
    buttons->SetHeight(kButtonHeight);
    SetGridLayout(*buttons, {.columns = {kButtonWidth, kButtonWidth}, .columnGap = kButtonGap, .rowGap = 0,
                             .reflow = false});
    SetCell(*buttons, {.span = 0, .newRow = true, .keepWidth = true, .justify = "end"});
    // The loop below needs btnOK and btnCancel, so the bar comes first.
    AddButtonBar(*buttons, {.width = kButtonWidth, .height = kButtonHeight, .gap = kButtonGap,
                            .okCaption = options.okCaption, .cancelCaption = options.cancelCaption});
    // The pair is laid out by the grid, not by pixels.
    for (Button* b : {btnOK, btnCancel}) {
        b->SetLeft(0);
        b->SetTop(0);
        SetCell(*b, {.keepWidth = true});
    }
    if (!options.saveMask.empty()) btnOK->SetMask(options.saveMask);
    // Measured only now, because the grid height depends on the cells placed above.
    footer->SetHeight(FooterHeight());

    body = Add<ScrollBox>(options.bodyName);
    body->SetAlign(Align::Client);
    SetGridLayout(*body, options.rows);
}

int RecordDialog::FooterHeight() const {
    return GridContentHeight(*footer, clientWidth_) + 1;  // and the line above
}

Label* RecordDialog::AddLabel(const std::string& caption, std::string name) {
    auto* label = body->Add<Label>(std::move(name), caption);
    label->SetStyle("line-height:22px;white-space:nowrap;overflow:hidden;text-align:right;");
    SetCell(*label, {.newRow = true});
    return label;
}

// Strips trailing ASCII colons and spaces first, then one full-width colon: "姓名： " loses the
// space, then the colon, and gives "姓名".
std::string RecordDialog::LabelText(const std::string& caption) {
    std::string text = caption;
    while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
    const std::string fullColon = "：";
    if (text.size() >= fullColon.size() && text.compare(text.size() - fullColon.size(), fullColon.size(), fullColon) == 0)
        text.resize(text.size() - fullColon.size());
    return text;
}

int RecordDialog::BodyHeight() const { return GridContentHeight(*body, clientWidth_); }

void RecordDialog::FitHeight(int bodyHeight, int screenHeight) {
    footer->SetHeight(FooterHeight());
    int height = bodyHeight + footer->Height();
    const int page = screenHeight > 0 ? screenHeight : GetSession().PageHeight();
    // Leaves 40 pixels of the page free but allows at least 160. With 900 of content and footer on
    // a page of 768 the height is min(900, 728) = 728. With no known page height there is no
    // limit.
    if (page > 0) height = std::min(height, std::max(160, page - 40));
    SetClientSize(clientWidth_, height);
}

void RecordDialog::ShowOnce(std::function<void(ModalResult)> onClosed) {
    ShowModal([this, onClosed = std::move(onClosed)](ModalResult result) {
        // The callback runs before the dialog is destroyed, so it can still read the fields.
        if (onClosed) onClosed(result);
        GetSession().DestroyForm(this);
    });
}

}  // namespace tavrin::web
