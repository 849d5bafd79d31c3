#pragma once
// The follow-up tab of the customer screen: a container holding the list of
// the current customer's follow-ups. The customer screen configures the list
// (rights, parameters) and reloads it whenever the current customer changes.
#include "platform/web/Controls.h"

#include <string>

namespace tavrin {

class TFrameFunctionTemplate;

class TFrameCustomeFlowup : public web::Frame {
public:
    TFrameCustomeFlowup(web::Control& parent, std::string name);

    TFrameFunctionTemplate* FrameFlowupList;
};

}  // namespace tavrin
