// Cleaning an article body on the server, measured side by side in one
// run: the cleaner on a 1 MB body as the editor writes it (paragraphs,
// styled spans, tables, lists, pictures, links), gumbo's bare parse of the
// same text (the floor the cleaner builds on) and a plain copy of it; then
// hostile texts of the same size that the cleaner refuses before parsing.
#include "bench/support/Figures.h"
#include "kit/HtmlCleaner.h"

#include <gumbo.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace tavrin;

namespace {

// Appends whole sections until the text reaches `bytes`, so each tag opened is closed again and
// the result overshoots by less than one section. The section number goes into headings and links,
// so the text is not one block repeated.
std::string EditorBody(size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) {
        out += "<h2>第" + std::to_string(i) + "节 产品说明</h2>";
        out += "<p style=\"text-align: justify;\"><span style=\"font-family: 宋体; font-size: 12pt;\">本产品适用于"
               "中小企业的客户管理，<strong>支持</strong>跟进记录、短信群发与<em>数据导出</em>。</span>"
               "<span style=\"color: #e03e2d;\">注意事项 &amp; 限制</span>&nbsp;<a href=\"https://example.com/doc?id=" +
               std::to_string(i) + "\">详见文档</a></p>";
        out += "<ul><li>第一条</li><li>第二条<ol><li>子项</li></ol></li></ul>";
        out += "<table style=\"border-collapse: collapse; width: 100%;\" border=\"1\"><tbody>";
        for (int r = 0; r < 3; ++r)
            out += "<tr><td style=\"width: 50%;\">名称" + std::to_string(r) + "</td><td style=\"width: 50%;\">"
                   "数值 " + std::to_string(r * 17) + "</td></tr>";
        // 100 + i % 900 stays between 100 and 999, so the picture name keeps its length in every
        // section: section 905 gives 105.
        out += "</tbody></table><p><img style=\"max-width: 100%;\" src=\"/UploadFiles/20240101101010" +
               std::to_string(100 + i % 900) + ".png\" alt=\"\" width=\"640\" height=\"480\"></p>";
    }
    return out;
}

// Appends whole copies, so the result can run past `bytes` by less than one copy: "<div>" for
// 1048576 bytes gives 209716 copies, 1048580 bytes. `s` must not be empty, or the loop would never
// end.
std::string Repeat(const std::string& s, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += s;
    return out;
}

// Milliseconds of `run`, the median of `rounds`.
double Time(int rounds, const std::function<void()>& run) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Each round is timed by itself, so one slow round does not shift the median as it would a
        // mean.
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return bench::Median(ms);
}

}  // namespace

int main() {
    constexpr size_t kBytes = 1u << 20;
    constexpr int kRounds = 15;
    const std::string body = EditorBody(kBytes);
    // Overwritten in each cleaning round, so it holds the output size of the last one.
    size_t cleanedBytes = 0;

    const double clean = Time(kRounds, [&] { cleanedBytes = kit::CleanHtml(body).html.size(); });
    const double parse = Time(kRounds, [&] {
        GumboOptions options = kGumboDefaultOptions;
        // Parses the text as the content of a body element, not as a whole document.
        options.fragment_context = GUMBO_TAG_BODY;
        options.max_errors = 0;
        // The tree is freed within the timed run, so the parse figure includes its release.
        gumbo_destroy_output(&options, gumbo_parse_with_options(&options, body.data(), body.size()));
    });
    const double copy = Time(kRounds, [&] {
        std::string c = body;
        // Adds zero: the copy's size is read, yet the cleaned size printed below stays as it was.
        cleanedBytes += c.size() & 0;
    });

    std::printf("editor body: %zu bytes in, %zu bytes out\n", body.size(), cleanedBytes);
    std::printf("  clean          %8.2f ms  (%.0f MB/s)\n", clean, body.size() / 1048576.0 / (clean / 1000));
    std::printf("  gumbo parse    %8.2f ms  clean/parse %.2f\n", parse, clean / parse);
    // The lower bound keeps the divisor above zero if the copy is too quick for the clock.
    std::printf("  copy           %8.3f ms  clean/copy  %.0f\n", copy, clean / std::max(copy, 1e-6));

    struct Hostile {
        const char* what;
        std::string html;
    } hostile[] = {
        {"nested <div>", Repeat("<div>", kBytes)},
        {"misnested <b><div></b>", Repeat("<b><div></b>", kBytes)},
        {"unclosed <p>", Repeat("<p>段落", kBytes)},
        {"<br> only", Repeat("<br>", kBytes)},
    };
    for (const Hostile& h : hostile) {
        kit::HtmlCleanStatus status{};
        // Keeps the status of the last of the five rounds.
        const double ms = Time(5, [&] { status = kit::CleanHtml(h.html).status; });
        const char* result = status == kit::HtmlCleanStatus::Clean      ? "cleaned"
                             : status == kit::HtmlCleanStatus::TooDeep ? "refused: too deep"
                                                                         : "refused: too large";
        // The ratio sets the time against cleaning the editor body: 2 ms against 20 ms prints
        // 0.10.
        std::printf("hostile %-24s %8.2f ms  %-18s  ratio to the editor body %.2f\n", h.what, ms, result, ms / clean);
    }
    return 0;
}
