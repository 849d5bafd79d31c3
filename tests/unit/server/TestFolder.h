/*
 * Gives a test a scratch folder that lives as long as its object, and writes and reads small files
 * byte for byte. A test takes a path from File or Path and hands it to WriteText or ReadText;
 * those strings point nowhere once the object is gone.
 */
#pragma once
// A private folder under /tmp for one test, removed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tavrin::test {

class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "tavrin-server.XXXXXX").string();
        // mkdtemp overwrites the X's inside templ, so path_ may be set only afterwards.
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }
    std::string Path() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

inline void WriteText(const std::string& file, const std::string& text) {
    std::ofstream f(file, std::ios::binary);
    f << text;
}

inline std::string ReadText(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace tavrin::test
