#include "kit/ClientLibraries.h"

#include "platform/web/Server.h"

namespace tavrin::kit {

void RegisterKitClientLibraries() {
    web::RegisterClientScript("/files/js/htmleditor/HtmlEditor.js");
    web::RegisterClientScript("/fu/Javascript/swfupload/swfupload.js?v=20150104.js");
    web::RegisterClientScript("/fu/Javascript/UploadPanel.js?v=20150104.js");
    web::RegisterClientStyle("/files/js/htmleditor/HtmlEditor.css");
}

}  // namespace tavrin::kit
