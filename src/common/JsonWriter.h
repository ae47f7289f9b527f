// The one JSON writer of the machine-readable outputs: run files, results history, the dumped test
// model, discovered instruments. It keeps the commas, the escapes and the number format; the caller
// keeps the layout (where lines break) with Break.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

class JsonWriter {
  public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // A member's name; its value follows.
    JsonWriter& Key(std::string_view name);
    // Text as a JSON string: what is not UTF-8 (an instrument's Windows-1252 bytes) is converted,
    // control characters and NUL are escaped, nothing is cut.
    JsonWriter& String(std::string_view text);
    // The shortest text that reads back as the same double ("0.1", "-10.065146900000001",
    // "1e+21"); null for infinity and NaN, which JSON has not.
    JsonWriter& Number(double value);
    JsonWriter& Number(const std::optional<double>& value);
    JsonWriter& Integer(int64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // Text, or null when it is empty.
    JsonWriter& StringOrNull(std::string_view text);
    JsonWriter& Strings(const std::vector<std::string>& texts);
    // A line break and indentation before the next item (after its comma) or before the closing
    // bracket that comes next.
    JsonWriter& Break(int indent);

    const std::string& Text() const { return out_; }
    std::string Take() { return std::move(out_); }

  private:
    // Before an item: its comma (not after a key or an opening bracket) and a pending break.
    void Item();

    std::string out_;
    std::vector<bool> first_; // per open bracket: no item written in it yet
    bool afterKey_ = false;
    int pendingBreak_ = -1;
};

// The number as JsonWriter writes it, for texts that are not JSON (CSV, tables).
std::string ExactNumberText(double value);

} // namespace zep
