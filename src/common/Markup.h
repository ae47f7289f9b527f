// Text for the XML and HTML documents the program writes (JUnit results, HTML reports).
#pragma once

#include <string>
#include <string_view>

namespace zep {

// Appends text as character data that also fits a quoted attribute value: "&", "<", ">", '"' and "'"
// as references, bytes that are not UTF-8 as their Windows-1252 characters, and control characters
// XML does not allow (all but tab, carriage return and line feed) as U+FFFD.
void AppendMarkupEscaped(std::string& out, std::string_view text);

} // namespace zep
