/*
 * Keeps two tables keyed by function code, one of frames and one of dialogs, behind a single
 * reader-writer lock. Registering in one table erases the code from the other under the same lock,
 * so a function never has both a frame and a dialog.
 */
#include "shell/FunctionRegistry.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace tavrin {
namespace {

struct Registry {
    std::shared_mutex mutex;
    std::map<uint8_t, FunctionFrameClass> frames;
    std::map<uint8_t, FunctionDialogOpener> dialogs;
};

// Built on the first call, so registration does not depend on the order of static initialisation.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterFunctionFrame(uint8_t functionCode, FunctionFrameClass frameClass) {
    Registry& r = TheRegistry();
    std::unique_lock lock(r.mutex);
    r.dialogs.erase(functionCode);
    r.frames[functionCode] = std::move(frameClass);
}

void RegisterFunctionDialog(uint8_t functionCode, FunctionDialogOpener open) {
    Registry& r = TheRegistry();
    std::unique_lock lock(r.mutex);
    r.frames.erase(functionCode);
    r.dialogs[functionCode] = std::move(open);
}

void UnregisterFunction(uint8_t functionCode) {
    Registry& r = TheRegistry();
    std::unique_lock lock(r.mutex);
    r.frames.erase(functionCode);
    r.dialogs.erase(functionCode);
}

// Returns a copy made under the shared lock, so the caller can run its callbacks unlocked even if
// the function is registered anew meanwhile.
std::optional<FunctionFrameClass> FindFunctionFrame(uint8_t functionCode) {
    Registry& r = TheRegistry();
    std::shared_lock lock(r.mutex);
    auto it = r.frames.find(functionCode);
    if (it == r.frames.end()) return std::nullopt;
    return it->second;
}

std::optional<FunctionDialogOpener> FindFunctionDialog(uint8_t functionCode) {
    Registry& r = TheRegistry();
    std::shared_lock lock(r.mutex);
    auto it = r.dialogs.find(functionCode);
    if (it == r.dialogs.end()) return std::nullopt;
    return it->second;
}

}  // namespace tavrin
