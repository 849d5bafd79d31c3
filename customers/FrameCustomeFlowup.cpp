/*
 * Builds a borderless frame whose only child, a list, fills it; nothing is loaded or configured
 * here.
 */
#include "customers/FrameCustomeFlowup.h"

#include "shell/FrameFunctionTemplate.h"

namespace tavrin {

TFrameCustomeFlowup::TFrameCustomeFlowup(web::Control& parent, std::string name) : Frame(parent, std::move(name)) {
    SetBorder(false);
    FrameFlowupList = Add<TFrameFunctionTemplate>("FrameFlowupList");
    FrameFlowupList->SetAlign(web::Align::Client);
}

}  // namespace tavrin
