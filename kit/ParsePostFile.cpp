/*
 * Takes a posted file from its temporary path into a folder under a cleaned, unused name.
 * ParsePostFile leads the work: it finds the file part, settles the name the user sees, then has
 * StoreWithoutOverwrite move the file. Failures come back as empty strings rather than exceptions
 * for refused names and files that cannot be created. ImageSignatureExt stands apart and judges a
 * file by its first bytes instead of its name.
 */
#include "kit/ParsePostFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavrin::kit {

std::string SafeUploadName(std::string_view sent) {
    // Both separators count, so "C:\pics\a.png" and "pics/a.png" give "a.png". Bytes from 0x80 up
    // are kept below, which lets UTF-8 names through.
    const size_t cut = sent.find_last_of("/\\");
    if (cut != std::string_view::npos) sent.remove_prefix(cut + 1);
    std::string name;
    for (unsigned char c : sent)
        if (c >= 0x20 && c != 0x7F) name += static_cast<char>(c);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Room for a "(n)" that keeps the name unique, within the file system's 255 bytes.
    if (name.empty() || name == "." || name == ".." || name.size() > 240) return {};
    return name;
}

std::string ExtensionOf(std::string_view name) {
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    const size_t dot = name.rfind('.');
    // A leading dot starts no extension: ".profile" gives "", while "a.tar.gz" gives ".gz" and
    // "a." gives ".".
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot));
}

std::string SafeExtension(std::string_view sent) {
    const std::string ext = ExtensionOf(SafeUploadName(sent));
    // Counted with the dot, this allows one to ten characters after it; a lone "." is refused.
    if (ext.size() < 2 || ext.size() > 11) return {};
    for (size_t i = 1; i < ext.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return {};
    return ext;
}

std::string StoreWithoutOverwrite(const std::string& source, const std::string& folder, const std::string& name) {
    std::error_code ec;
    // An error here is not checked, because the open below then fails and returns "".
    fs::create_directories(folder, ec);
    const std::string ext = ExtensionOf(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    // For "a.png" it tries "a.png", "a(1).png", "a(2).png" and so on up to "a(9999).png".
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = n == 0 ? name : stem + "(" + std::to_string(n) + ")" + ext;
        const fs::path target = fs::path(folder) / candidate;
        // The name is ours once created exclusively; the move then replaces
        // only our own empty placeholder.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a taken name is worth another try; any other error would meet the next
            // candidate too.
            if (errno == EEXIST) continue;
            return {};
        }
        ::close(fd);
        if (::rename(source.c_str(), target.c_str()) == 0) return candidate;
        // Another file system: copy, then drop the source.
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        // copy_file clears ec on success, so an error left by create_directories does not count
        // here. On failure the placeholder is removed to free the name.
        if (ec) {
            fs::remove(target, ec);
            return {};
        }
        // A source that cannot be removed does not matter to the result, as the copy is already in
        // place.
        fs::remove(source, ec);
        return candidate;
    }
    return {};
}

const web::CallbackRequest::Part* PostedFile(const web::CallbackRequest& request, const std::string& fieldName) {
    const std::string field = fieldName.empty() ? "Filedata" : fieldName;
    for (const auto& part : request.parts)
        if (part.name == field && part.IsFile()) return &part;
    return nullptr;
}

std::string PostedFileName(const web::CallbackRequest& request, const web::CallbackRequest::Part& file) {
    // The first plain "name" field decides, even when its content is refused; the part's own
    // filename serves only if there is no such field.
    for (const auto& part : request.parts)
        if (part.name == "name" && !part.IsFile()) return part.content.size() > 1024 ? "" : SafeUploadName(part.content);
    return file.filename.size() > 1024 ? "" : SafeUploadName(file.filename);
}

// Returns the cleaned name the user sent, while storedName gets the name on disk. With stem "77",
// "Photo.PNG" is returned and "77.PNG" stored, or "77(1).PNG" if that is taken. On failure both
// are empty.
std::string ParsePostFile(const web::CallbackRequest& request, const std::string& folder, const std::string& stem,
                          const std::string& fieldName, std::string* storedName) {
    if (storedName) storedName->clear();
    const web::CallbackRequest::Part* part = PostedFile(request, fieldName);
    if (!part || part->size == 0) return {};
    const std::string safe = PostedFileName(request, *part);
    if (safe.empty()) return {};
    const std::string stored = StoreWithoutOverwrite(part->path, folder, stem.empty() ? safe : stem + SafeExtension(safe));
    if (stored.empty()) return {};
    if (storedName) *storedName = stored;
    return safe;
}

std::string ImageSignatureExt(const std::string& path) {
    unsigned char b[2] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(b), 2);
    // A file that is missing or shorter than two bytes has no known kind.
    if (in.gcount() < 2) return {};
    static const struct {
        unsigned char a, b;
        const char* ext;
    } table[] = {
        {0x0A, 0x05, ".pcx"}, {0x38, 0x42, ".psd"}, {0x47, 0x49, ".gif"}, {0x49, 0x49, ".tiff"}, {0x42, 0x4D, ".bmp"},
        {0x89, 0x50, ".png"}, {0x59, 0xA6, ".ras"}, {0xFF, 0xD8, ".jpg"}, {0x01, 0xDA, ".sgi"},
    };
    // Two bytes only hint at the kind; the rest of the file is not looked at.
    for (auto& t : table)
        if (b[0] == t.a && b[1] == t.b) return t.ext;
    return {};
}

}  // namespace tavrin::kit
