// The one JSON writer: what it writes reads back as what was given, whatever the text or number.
#include "common/JsonWriter.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zep {
namespace {

TEST(JsonWriter, NumbersReadBackAsTheSameDouble) {
    const double values[] = {0.1, -10.0651469, 0.1 + 0.2, 1e21, 5e-324, -0.0, 123456789012345678.0, 1.0 / 3};
    for (const double value : values) {
        JsonWriter json;
        json.Number(value);
        double back = 0;
        const std::string& text = json.Text();
        ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), back).ec, std::errc()) << text;
        EXPECT_EQ(back, value) << text;
        EXPECT_EQ(std::signbit(back), std::signbit(value)) << text;
    }
    JsonWriter json;
    json.BeginArray()
        .Number(std::numeric_limits<double>::infinity())
        .Number(std::nan(""))
        .Number(std::nullopt);
    EXPECT_EQ(json.EndArray().Text(), "[null, null, null]"); // JSON has no infinity nor NaN
}

TEST(JsonWriter, TextIsEscapedConvertedAndNeverCut) {
    struct Case {
        std::string text;
        const char* json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},                // a NUL is kept
        {"quote \" back\\slash", "\"quote \\\" back\\\\slash\""}, // escapes
        {"line\r\nend\t", "\"line\\r\\nend\\t\""},                // control characters
        {"5 \xB5V", "\"5 \xC2\xB5V\""},                           // Windows-1252 micro sign
        {"\xE2\x82\xAC valid", "\"\xE2\x82\xAC valid\""},         // valid UTF-8 as it is
    };
    for (const auto& c : cases) {
        JsonWriter json;
        json.String(c.text);
        EXPECT_EQ(json.Text(), c.json);
    }
}

TEST(JsonWriter, CommasAndLayout) {
    JsonWriter json;
    json.BeginObject().Break(2).Key("a").Integer(1).Break(2).Key("list").BeginArray();
    for (int i = 0; i < 2; ++i)
        json.Break(4).BeginObject().Key("n").Integer(i).Key("ok").Bool(i == 0).EndObject();
    json.Break(2).EndArray().Break(2).Key("empty").BeginArray().EndArray().Break(2).Key("none").Null();
    json.Break(2).Key("strings").Strings({"x", "y"}).Break(0).EndObject();
    EXPECT_EQ(json.Text(), "{\n"
                           "  \"a\": 1,\n"
                           "  \"list\": [\n"
                           "    {\"n\": 0, \"ok\": true},\n"
                           "    {\"n\": 1, \"ok\": false}\n"
                           "  ],\n"
                           "  \"empty\": [],\n"
                           "  \"none\": null,\n"
                           "  \"strings\": [\"x\", \"y\"]\n"
                           "}");
}

} // namespace
} // namespace zep
