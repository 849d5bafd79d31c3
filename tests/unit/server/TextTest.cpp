#include "platform/base/Text.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(TrimText, BlanksAtEitherEndGoInnerOnesStay) {
    const std::string ideographic = "\xE3\x80\x80";
    struct Case {
        std::string in;
        std::string trimmed;  // full-width blanks trimmed
        std::string kept;     // full-width blanks kept
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n\f\v", "", ""},
        {"\x01张三\x1f", "张三", "张三"},
        {"  a b  ", "a b", "a b"},
        {ideographic + " 张 三" + ideographic, "张 三", ideographic + " 张 三" + ideographic},
        // blanks of both kinds mixed at one end
        {" " + ideographic + " x " + ideographic + "\t", "x", ideographic + " x " + ideographic},
        {ideographic + ideographic, "", ideographic + ideographic},
        // a lone lead byte of the ideographic space is no blank
        {"\xE3\x80", "\xE3\x80", "\xE3\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimText(c.in), c.trimmed) << c.in;
        EXPECT_EQ(TrimText(c.in, FullWidthBlanks::Keep), c.kept) << c.in;
    }
}

}  // namespace
}  // namespace tavrin
