#pragma once
// Files posted to a callback URL: the posted file taken out of the request
// into a folder, the names they are stored under, and the picture
// signature check.
#include "platform/web/Session.h"

#include <string>
#include <string_view>

namespace tavrin::kit {

// The name a browser sent, made safe for the file system: its last path
// component (either separator), without control characters. "" when
// nothing usable is left ("", ".", "..") or the name is too long to store.
std::string SafeUploadName(std::string_view sent);

// The extension of a name including its dot ("" when it has none).
std::string ExtensionOf(std::string_view name);

// The extension of a sent name as a stored file may carry it: a dot and one
// to ten letters or digits; "" for anything else.
std::string SafeExtension(std::string_view sent);

// Moves the file `source` into `folder` as `name`; when that name is
// taken, as "<stem>(1)<ext>", "(2)" and so on: no stored file is ever
// replaced. The stored name, or "" when the file could not be stored.
std::string StoreWithoutOverwrite(const std::string& source, const std::string& folder, const std::string& name);

// The file part of field `fieldName` of a post (nullptr when none).
const web::CallbackRequest::Part* PostedFile(const web::CallbackRequest& request,
                                             const std::string& fieldName = "Filedata");

// The name a post gives its file, as display text: the field "name" that
// our upload panels send beside the file (browsers escape quotes and line
// breaks in the part's own file name, so a"b.xlsx would arrive as
// a%22b.xlsx), else the part's file name; made safe by SafeUploadName.
std::string PostedFileName(const web::CallbackRequest& request, const web::CallbackRequest::Part& file);

// Takes the file of field `fieldName` out of a multipart request (the
// listener has spooled it already) and stores it in `folder`: as the stem
// followed by the sent name's extension when a stem is given, else under
// the sent name made safe. Returns the sent name made safe ("" when nothing
// was stored: no such file part, an empty file, an unusable name, a failed
// write); `storedName` receives the name it got.
std::string ParsePostFile(const web::CallbackRequest& request, const std::string& folder,
                          const std::string& stem = {}, const std::string& fieldName = "Filedata",
                          std::string* storedName = nullptr);

// The extension of a picture recognised by the first two bytes of the file
// (".png", ".jpg", ".gif", ...); "" when the file is empty, missing or not
// recognised.
std::string ImageSignatureExt(const std::string& path);

}  // namespace tavrin::kit
