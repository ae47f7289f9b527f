// The one JSON writer.
#include "common/JsonWriter.h"

#include "common/Json.h"
#include "common/Utf8.h"

#include <charconv>
#include <cmath>

namespace zep {

std::string ExactNumberText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void JsonWriter::Item() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ", ";
        first_.back() = false;
    }
    if (pendingBreak_ >= 0) {
        // ", " then a line break leaves a blank at the line's end: the comma alone.
        if (out_.ends_with(", ")) out_.pop_back();
        out_ += '\n';
        out_.append(static_cast<size_t>(pendingBreak_), ' ');
        pendingBreak_ = -1;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    Item();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    if (pendingBreak_ >= 0) {
        out_ += '\n';
        out_.append(static_cast<size_t>(pendingBreak_), ' ');
        pendingBreak_ = -1;
    }
    out_ += '}';
    if (!first_.empty()) first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Item();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    if (pendingBreak_ >= 0) {
        out_ += '\n';
        out_.append(static_cast<size_t>(pendingBreak_), ' ');
        pendingBreak_ = -1;
    }
    out_ += ']';
    if (!first_.empty()) first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    Item();
    out_ += JsonString(utf8::Repair(name));
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    Item();
    out_ += JsonString(utf8::IsValid(text) ? std::string(text) : utf8::Repair(text));
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    Item();
    out_ += std::isfinite(value) ? ExactNumberText(value) : std::string("null");
    return *this;
}

JsonWriter& JsonWriter::Number(const std::optional<double>& value) {
    return value ? Number(*value) : Null();
}

JsonWriter& JsonWriter::Integer(int64_t value) {
    Item();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    Item();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    Item();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::StringOrNull(std::string_view text) {
    return text.empty() ? Null() : String(text);
}

JsonWriter& JsonWriter::Strings(const std::vector<std::string>& texts) {
    BeginArray();
    for (const auto& text : texts)
        String(text);
    return EndArray();
}

JsonWriter& JsonWriter::Break(int indent) {
    pendingBreak_ = indent;
    return *this;
}

} // namespace zep
