// Text escaped for the XML and HTML documents: what a reader would take as markup, bytes that are not
// UTF-8, and control characters XML does not allow.
#include "common/Markup.h"

#include <gtest/gtest.h>

namespace zep {
namespace {

TEST(Markup, EscapesWhatReadersWouldTakeAsMarkup) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"a<b> & \"c\" 'd'", "a&lt;b&gt; &amp; &quot;c&quot; &#39;d&#39;"},
        {"&amp;", "&amp;amp;"},
        {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
        {std::string("nul\0esc\x1b bell\x07", 14), "nul&#xFFFD;esc&#xFFFD; bell&#xFFFD;"},
        {"5 \xc2\xb5V", "5 \xc2\xb5V"},               // UTF-8 stays
        {"5 \xb5V \x80", "5 \xc2\xb5V \xe2\x82\xac"}, // Windows-1252 bytes become UTF-8
        {"\xc3<", "\xc3\x83&lt;"},                    // a cut sequence is a Windows-1252 byte
    };
    for (const auto& c : cases) {
        std::string out = "kept:";
        AppendMarkupEscaped(out, c.in);
        EXPECT_EQ(out, "kept:" + c.out) << c.in;
    }
}

} // namespace
} // namespace zep
