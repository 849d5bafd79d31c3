// The server's HTML cleaner: what an author may write into an article or a
// comment, what goes, and what a hostile text costs.
#include "kit/HtmlCleaner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace tavrin::kit;

namespace {

// Returns the cleaned HTML and also requires the Clean status. Removing forbidden markup must
// therefore not count as a refusal, and the input is printed when the status differs.
std::string Clean(const std::string& html) {
    HtmlCleanResult r = CleanHtml(html);
    EXPECT_EQ(r.status, HtmlCleanStatus::Clean) << html;
    return r.html;
}

std::string Repeat(const std::string& s, size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (size_t i = 0; i < times; ++i) out += s;
    return out;
}

}  // namespace

// The comparison is byte for byte, so the sample is already written the way the cleaner writes: a
// semicolon after each declaration, &nbsp; as an entity, and target and rel on its links. A change
// in the output format breaks this test even when nothing is lost.
TEST(HtmlCleaner, TheEditorsOwnFormattingComesBackUnchanged) {
    const std::string body =
        "<h2>标题</h2><p style=\"text-align: center;\"><span style=\"color: #e03e2d; font-family: 宋体; "
        "font-size: 14pt;\"><strong>红</strong><em>斜</em><span style=\"text-decoration: underline;\">线</span></span>"
        "&nbsp;a &lt; b &amp; c</p><ul><li>一</li><li>二<ol start=\"3\"><li>三</li></ol></li></ul>"
        "<table style=\"border-collapse: collapse; width: 100%;\" border=\"1\"><colgroup><col style=\"width: 50%;\">"
        "</colgroup><tbody><tr><td style=\"width: 50%; background-color: rgb(224, 62, 45);\" colspan=\"2\">格</td></tr>"
        "</tbody></table><p><img style=\"max-width: 100%;\" src=\"/UploadFiles/20240101101010123.png\" alt=\"\" "
        "width=\"640\" height=\"480\"><br><a href=\"https://example.com/a?b=1&amp;c=2\" target=\"_blank\" "
        "rel=\"noopener noreferrer\">链接</a> <a href=\"mailto:a@b.cn\" target=\"_blank\" rel=\"noopener "
        "noreferrer\">信</a></p><pre>  代码\n</pre><blockquote><p>引</p></blockquote>";
    EXPECT_EQ(Clean(body), body);
}

TEST(HtmlCleaner, WhatCouldCoverThePageOrRunGoesAndTheTextStays) {
    struct Case {
        const char* what;
        const char* in;
        const char* out;
    } cases[] = {
        {"a fake sign-in page over the window",
         "<div style=\"position:fixed; z-index:2147483647; top:0; left:0; width:100%; height:100%; background:#fff\">"
         "会话已过期 <a href=\"http://evil.example/\">登录</a></div>",
         "<div style=\"width: 100%; height: 100%; background: #fff;\">会话已过期 <a href=\"http://evil.example/\" "
         "target=\"_blank\" rel=\"noopener noreferrer\">登录</a></div>"},
        {"scripts, handlers, frames, forms",
         "<div onclick=\"x()\" onmouseover=x>a<script>alert(1)</script><iframe src=\"/\"></iframe><form action=/x>"
         "<input name=p><button>b</button>c</form><style>body{display:none}</style><svg onload=x><circle/></svg></div>",
         "<div>ac</div>"},
        {"script links, however written",
         "<a href=\"java&#x09;script:alert(1)\">1</a><a href=\" JAVASCRIPT:x\">2</a><a href=\"vbscript:x\">3</a>"
         "<a href=\"data:text/html,x\">4</a><a href=\"/relative\">5</a>",
         "<a>1</a><a>2</a><a>3</a><a>4</a><a href=\"/relative\" target=\"_blank\" rel=\"noopener noreferrer\">5</a>"},
        {"pictures of other hosts",
         "<img src=\"//evil.example/a.png\"><img src=\"/\\evil.example/a.png\"><img src=\"http://evil.example/a.png\">"
         "<img src=\"data:image/svg+xml,<svg/>\"><img src=\"data:image/png;base64,iVBO\" onerror=\"x\"><img>",
         "<img src=\"data:image/png;base64,iVBO\">"},
        {"classes and ids of the application's own page",
         "<div class=\"t-mask t-mask-page\" id=\"tavrin-root\" data-x=\"1\">a</div>", "<div>a</div>"},
        {"comments and conditional comments", "a<!-- x --><!--[if gte mso 9]><xml><o:doc/></xml><![endif]-->b",
         "ab"},
        {"Word's classes, mso styles and its own elements",
         "<p class=MsoNormal style='mso-margin-top-alt:auto;margin-bottom:6.0pt;mso-bidi-font-family:Calibri'>"
         "<b>粗<o:p></o:p></b></p><xml><w:WordDocument>x</w:WordDocument></xml>",
         "<p style=\"margin-bottom: 6.0pt;\"><b>粗</b></p>"},
    };
    // Goes through Clean, so each case must be repaired rather than refused.
    for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.out) << c.what;
}

// Each declaration is judged on its own, so a refused one does not take its neighbours along: of
// widths 120%, 1440px and 60em the last two stay, both of them, although they repeat a property.
// Limits depend on the property: text-indent may be -18pt but not -900px, while a margin is
// dropped for one negative part, as in 0 -10px. A value holding a CSS escape is dropped, not
// decoded.
TEST(HtmlCleaner, StylesKeepOnlyWhatStaysInTheFlowOfTheText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"color: red; font-weight: 700", "color: red; font-weight: 700;"},
        {"position: absolute; z-index: 9; top: 0; transform: scale(9); opacity: 0", ""},
        {"width: 100vw; height: 100vh; min-height: 50vmax", ""},
        {"width: 5000px; height: 2000px; max-width: 100%", "max-width: 100%;"},
        {"width: 120%; width: 1440px; width: 60em", "width: 1440px; width: 60em;"},
        {"margin-top: -500px; margin: 0 -10px; padding: 10px; margin-left: 2em", "padding: 10px; margin-left: 2em;"},
        {"text-indent: -18pt; text-indent: -900px", "text-indent: -18pt;"},
        {"background: url(//evil.example/p.png); background-image: url('/UploadFiles/a.png')",
         "background-image: url('/UploadFiles/a.png');"},
        {"background-image: url(http://evil.example/p.png); background: url(\"javascript:x\")", ""},
        {"width: expression(alert(1)); color: var(--x); color: \\72 ed; font-size: calc(100vw)", ""},
        {"border: 1px solid rgb(224, 62, 45); border: 90px solid red", "border: 1px solid rgb(224, 62, 45);"},
        {"font-family: 'Noto Sans CJK SC', 宋体; font-size: 14pt; font-size: 500px",
         "font-family: 'Noto Sans CJK SC', 宋体; font-size: 14pt;"},
        {"color: red; }; body { display: none", "color: red;"},
        {"mso-list: l0 level1 lfo1; MARGIN-LEFT: 36pt", "margin-left: 36pt;"},
    };
    // The expected text is in normal form: lower-case property names, each declaration ended by a
    // semicolon, one space between them, and an empty string when nothing survives.
    for (const Case& c : cases) EXPECT_EQ(CleanStyle(c.in), c.out) << c.in;
}

// Depth, tag count and size are separate limits. The 300,000 <br> tags and the 100,000 comments
// are both 1,200,000 bytes, yet only the tags are refused, so a <div> inside a comment or a script
// does not count. HTML ignores the slash in <span/>, so those elements nest, while a new <p>
// closes the open one and keeps the depth flat.
TEST(HtmlCleaner, AHostileTextCostsLittleAndIsRefusedBeforeItIsParsed) {
    struct Case {
        const char* what;
        std::string html;
        HtmlCleanStatus status;
    } cases[] = {
        {"elements nested 200,000 deep", Repeat("<div>", 200000), HtmlCleanStatus::TooDeep},
        {"misnested formatting", Repeat("<b><div></b>", 100000), HtmlCleanStatus::TooDeep},
        {"self-closed elements that do not close", Repeat("<span/>", 100000), HtmlCleanStatus::TooDeep},
        {"a quarter of a million tags", Repeat("<br>", 300000), HtmlCleanStatus::TooLarge},
        {"over the size limit", std::string(5u << 20, 'x'), HtmlCleanStatus::TooLarge},
        {"paragraphs never closed", Repeat("<p>段落", 50000), HtmlCleanStatus::Clean},
        {"list items and cells closed by the next one", "<ul>" + Repeat("<li>x", 20000) + "</ul><table><tbody>" +
                                                            Repeat("<tr><td>a<td>b</td></tr>", 10000) + "</tbody></table>",
         HtmlCleanStatus::Clean},
        {"tags inside a script's text", "<script>" + Repeat("<div>", 100000) + "</script>", HtmlCleanStatus::Clean},
        {"comments", Repeat("<!--<div>-->", 100000), HtmlCleanStatus::Clean},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        // Only this call lies between the two clock readings; the test strings were built before.
        HtmlCleanResult r = CleanHtml(c.html);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, c.status) << c.what;
        if (r.status != HtmlCleanStatus::Clean) {
            // A refused text comes back empty, so a caller cannot mistake a half-cleaned result
            // for a usable one.
            EXPECT_EQ(r.html, "") << c.what;
        }
        // Generous: a sign of quadratic work, not a benchmark.
        EXPECT_LT(ms, 3000) << c.what;
    }
}

// Text that CleanHtml would refuse still has to be shown, so the fallback strips the tags, escapes
// what is left and wraps it in one paragraph.
TEST(HtmlCleaner, AStoredTextOverTheLimitsIsShownAsItsPlainText) {
    EXPECT_EQ(CleanHtmlForDisplay("<b onclick=x>a</b>"), "<b>a</b>");
    // 300 levels are already over the depth limit. The script's x appears in the result because
    // the fallback keeps text only, where it is no longer code.
    const std::string deep = Repeat("<div>", 300) + "文字 & <script>x</script>";
    EXPECT_EQ(CleanHtmlForDisplay(deep), "<p>文字 &amp; x</p>");
    // Both refusing statuses need a message to give to the user.
    EXPECT_FALSE(HtmlCleanRefusal(HtmlCleanStatus::TooLarge).empty());
    EXPECT_FALSE(HtmlCleanRefusal(HtmlCleanStatus::TooDeep).empty());
}
