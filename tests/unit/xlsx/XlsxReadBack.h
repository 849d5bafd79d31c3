#pragma once
// Reading a written workbook back with another tool: openpyxl under
// Debian's own Python (tests/unit/xlsx/dump_xlsx.py), so the checks see
// what a user's spreadsheet program would see.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#ifndef TAVRIN_XLSX_DUMP_SCRIPT
#error "TAVRIN_XLSX_DUMP_SCRIPT must name dump_xlsx.py"
#endif

namespace tavrin::test {

class Workbook {
public:
    explicit Workbook(const std::string& path) {
        std::string command = "/usr/bin/python3 '" TAVRIN_XLSX_DUMP_SCRIPT "' '" + path + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("cannot run python3");
        std::string out;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        int rc = ::pclose(pipe);
        if (rc != 0) throw std::runtime_error("openpyxl could not read " + path + ":\n" + out);
        json_ = nlohmann::json::parse(out);
    }

    const nlohmann::json& Json() const { return json_; }
    int RowCount() const { return static_cast<int>(json_["rows"].size()); }
    int ColCount() const { return RowCount() ? static_cast<int>(json_["rows"][0].size()) : 0; }

    // Cell by zero-based column and row; a null cell outside the used range.
    const nlohmann::json& Cell(int col, int row) const {
        static const nlohmann::json empty = {{"v", nullptr}, {"t", "n"}, {"b", false}, {"f", ""}, {"z", 0}};
        if (row >= RowCount() || col >= static_cast<int>(json_["rows"][row].size())) return empty;
        return json_["rows"][row][col];
    }
    const nlohmann::json& Value(int col, int row) const { return Cell(col, row)["v"]; }
    // "s" text, "n" number (or empty).
    std::string Type(int col, int row) const { return Cell(col, row)["t"].get<std::string>(); }
    std::string Text(int col, int row) const {
        const auto& v = Value(col, row);
        return v.is_string() ? v.get<std::string>() : std::string();
    }

    // Width of a column in screen pixels at the default font (7 pixels a
    // character, as Excel draws it); -1 when the column has no width set.
    int WidthPixels(int col) const {
        auto it = json_["widths"].find(std::to_string(col));
        if (it == json_["widths"].end() || it->is_null()) return -1;
        return static_cast<int>(std::lround(it->get<double>() * 7));
    }

private:
    nlohmann::json json_;
};

}  // namespace tavrin::test
