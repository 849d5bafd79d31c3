#pragma once
// The files of one callback request, written to disk as their bytes arrive.
// Each file gets a fresh name of its own in the spool folder (created
// exclusively, readable by the server only); whatever is still there when
// the spool is destroyed (the handler did not move it) is deleted.
#include "platform/web/Session.h"

#include <string>
#include <vector>

namespace tavrin::web::detail {

class UploadSpool {
public:
    explicit UploadSpool(const CallbackLimits& limits);
    ~UploadSpool();
    UploadSpool(const UploadSpool&) = delete;
    UploadSpool& operator=(const UploadSpool&) = delete;

    // Starts a new file; `path` receives its name. False when it cannot be made.
    bool Begin(std::string& path);
    bool Write(const char* data, size_t length);
    // Closes the current file (if any); false when writing it failed.
    bool Finish();

private:
    std::string folder_;
    std::vector<std::string> paths_;
    int fd_ = -1;
};

}  // namespace tavrin::web::detail
