// The VISA resource editor's lists and operations.
#include "discovery/VISARscEditor.h"

#include "common/StringOp.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zep {

namespace {

constexpr std::string_view ResourceTitle = "RESOURCE";
constexpr std::string_view ServerTitle = "SERVER";
constexpr std::string_view HostPrompt = "TCPIP address or computer name of the instrument:";

// Trims blanks, then accepts only decimal digits within low to high, so " 0080 " gives 80 while
// "8O" or "-1" give nothing. At most five digits are read, which keeps value below 100000 and
// within int; a sixth digit fails even for "000080".
std::optional<int> ParseNumber(std::string_view text, int low, int high) {
    const std::string digits = TrimBlanks(text);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::optional<int> ParsePort(std::string_view text) {
    return ParseNumber(text, 1, 65535);
}

std::optional<int> ParseGpibAddress(std::string_view text) {
    return ParseNumber(text, 0, 30);
}

bool IsHostName(std::string_view text) {
    const std::string name = TrimBlanks(text);
    // A bracketed name is checked for at least one colon and only hex digits, colons and dots
    // inside, so "[::1]" passes and "[a.b]" fails.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        const std::string_view inner = std::string_view(name).substr(1, name.size() - 2);
        return inner.find(':') != std::string_view::npos &&
               std::all_of(inner.begin(), inner.end(),
                           [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
    }
    // The length limit applies to the trimmed name and only outside the bracketed case.
    if (name.empty() || name.size() > 253) return false;
    std::vector<std::string_view> labels;
    size_t start = 0;
    while (true) {
        const size_t dot = name.find('.', start);
        // When no dot is left, dot is npos and the count wraps to a huge value, which substr
        // clamps to the rest of the string. So "a..b" or "host." yield an empty label, and that
        // label fails below.
        labels.push_back(std::string_view(name).substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    const auto numeric = [](std::string_view label) {
        return !label.empty() && std::all_of(label.begin(), label.end(), IsDigit);
    };
    // Numbers alone make an IPv4 address or nothing.
    if (std::all_of(labels.begin(), labels.end(), numeric))
        return labels.size() == 4 && std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
                   return label.size() <= 3 && std::stoi(std::string(label)) <= 255;
               });
    return std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
        return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
               std::all_of(label.begin(), label.end(), [](char c) {
                   return IsDigit(c) || std::isalpha(static_cast<unsigned char>(c)) || c == '-' || c == '_';
               });
    });
}

void VISARscEditor::EntryList::Select(int index) {
    // Any index outside 0 to size - 1, including any index on an empty list, becomes -1.
    selected = index >= 0 && index < static_cast<int>(entries.size()) ? index : -1;
}

void VISARscEditor::EntryList::Append(std::string entry) {
    // A list holding just one empty entry counts as empty, so the new text becomes entry 0 and the
    // selection is cleared.
    if (entries.size() == 1 && entries.front().empty()) {
        entries.clear();
        selected = -1;
    }
    entries.push_back(std::move(entry));
}

void VISARscEditor::EntryList::RemoveSelected() {
    // Needs a valid selection; Delete and Rename check selected >= 0 before calling.
    entries.erase(entries.begin() + selected);
    selected = -1;
}

void VISARscEditor::Load(EntryList& list, std::string_view prefix) const {
    // Resetting clears both entries and selection, so nothing from an earlier key mixes in.
    list = EntryList{};
    for (int n = 1; n <= EditorMaxEntries; ++n) {
        // Blank values are skipped, so with only values 1 and 3 set the list is {v1, "", v3}.
        std::string value = TrimBlanks(cache_.ReadValue(cacheKey_, std::string(prefix) + std::to_string(n)));
        if (value.empty()) continue;
        list.entries.resize(static_cast<size_t>(n)); // numbers skipped over stay empty entries
        list.entries.back() = std::move(value);
    }
}

void VISARscEditor::UpdateList(std::string_view cacheKey) {
    // The key is set before loading because Load reads under cacheKey_, and Store later writes
    // back under the same key.
    cacheKey_ = cacheKey;
    Load(devices_, "DEVICE");
    Load(servers_, "SERVER");
}

std::string VISARscEditor::Ask(std::string_view prompt, std::string_view title,
                               std::string_view defaultAnswer) {
    // A cancelled box and an empty answer both come back as an empty string.
    return host_.InputBox(prompt, title, defaultAnswer).value_or(std::string());
}

void VISARscEditor::Refuse(const std::string& text, std::string_view title) {
    host_.MessageBox(text, MsgStyle::Ok | MsgStyle::Exclamation, title);
}

std::string VISARscEditor::AskHost(std::string_view prompt, std::string_view title,
                                   std::string_view defaultAnswer) {
    const std::string answer = Ask(prompt, title, defaultAnswer);
    // A blank answer counts as a cancel and gets no message. A valid answer is returned untrimmed,
    // so AddDevice trims the host before building the descriptor.
    if (TrimBlanks(answer).empty()) return {};
    if (IsHostName(answer)) return answer;
    Refuse("\"" + answer + "\" is not a host name or TCP/IP address.", title);
    return {};
}

bool VISARscEditor::AddDevice(ResourceKind kind) {
    std::string entry;
    switch (kind) {
    case ResourceKind::GpibBus:
        entry = "GPIB0::?*::INSTR";
        break;
    case ResourceKind::GpibInstrument: {
        const std::string address = Ask("GPIB address:", ResourceTitle, "20");
        // A blank answer cancels without a message; " 7 " becomes "GPIB0::7::INSTR".
        if (TrimBlanks(address).empty()) return false;
        const auto number = ParseGpibAddress(address);
        if (!number) {
            Refuse("\"" + address + "\" is not a GPIB address: give a number from 0 to 30.", ResourceTitle);
            return false;
        }
        entry = "GPIB0::" + std::to_string(*number) + "::INSTR";
        break;
    }
    case ResourceKind::TcpipVxi11:
    case ResourceKind::TcpipVmib: {
        const std::string host = AskHost(HostPrompt, ResourceTitle, "");
        if (host.empty()) return false;
        entry = (kind == ResourceKind::TcpipVmib ? "VMIB::" : "TCPIP::") + TrimBlanks(host) + "::INSTR";
        break;
    }
    case ResourceKind::TcpipSocket: {
        const std::string host = AskHost(HostPrompt, ResourceTitle, "localhost");
        if (host.empty()) return false;
        const std::string port = Ask("PORT:", ResourceTitle, "");
        if (TrimBlanks(port).empty()) return false;
        const auto number = ParsePort(port);
        if (!number) {
            Refuse("\"" + port + "\" is not a port: give a number from 1 to 65535.", ResourceTitle);
            return false;
        }
        entry = "TCPIP::" + TrimBlanks(host) + "::" + std::to_string(*number) + "::SOCKET";
        break;
    }
    case ResourceKind::FreeEntry:
        // A free entry is taken as typed, without any check; only a blank one is dropped below.
        entry = Ask("Resource:", ResourceTitle, "");
        break;
    // A value outside the six kinds adds nothing.
    default:
        return false;
    }
    if (TrimBlanks(entry).empty()) return false;
    devices_.Append(std::move(entry));
    return true;
}

std::vector<std::string> VISARscEditor::AddDiscovered(const std::vector<DiscoveredInstrument>& instruments) {
    std::vector<std::string> full;
    std::vector<std::string> added;
    // The returned positions index devices_.entries, which is read after the call for each added
    // resource. The selection moves to each position in turn, so the last added stays selected,
    // and full collects the resources that found no room.
    for (const size_t at : PlaceDiscovered(devices_.entries, instruments, EditorMaxEntries, full)) {
        added.push_back(devices_.entries[at]);
        devices_.selected = static_cast<int>(at);
    }
    // all_of is also true for an empty server list, so an empty list or one of only blank entries
    // gets "localhost". Append then replaces a lone empty entry.
    if (!added.empty() && std::all_of(servers_.entries.begin(), servers_.entries.end(),
                                      [](const std::string& server) { return TrimBlanks(server).empty(); }))
        servers_.Append("localhost");
    // The names are joined with ", ", so two left out read "not added: A, B.".
    if (!full.empty()) {
        std::string names;
        for (const std::string& resource : full)
            names += (names.empty() ? "" : ", ") + resource;
        Refuse("The list holds " + std::to_string(EditorMaxEntries) + " resources; not added: " + names + ".",
               ResourceTitle);
    }
    return added;
}

bool VISARscEditor::AddServer() {
    std::string answer = AskHost("Server name:", ServerTitle, "localhost");
    if (answer.empty()) return false;
    // The answer is appended as typed, blanks included; Load trims them on the next load.
    servers_.Append(std::move(answer));
    return true;
}

bool VISARscEditor::Delete(EntryList& list, bool askForLocalhost) {
    if (list.selected < 0) return false;
    // Only the exact text: a differently written name is some other entry to this question.
    if (askForLocalhost && list.entries[static_cast<size_t>(list.selected)] == "localhost" &&
        host_.MessageBox("By deleting localhost, instruments connected to the local PC\r\n"
                         "will NOT be scanned any more.\r\n\r\nDelete localhost?",
                         MsgStyle::YesNo | MsgStyle::Critical, "") != MsgAnswer::Yes)
        return false;
    list.RemoveSelected();
    // After the removal the first entry is selected, or nothing when the list became empty.
    list.Select(0);
    return true;
}

bool VISARscEditor::DeleteDevice() {
    return Delete(devices_, false);
}

bool VISARscEditor::DeleteServer() {
    return Delete(servers_, true);
}

bool VISARscEditor::Rename(EntryList& list, std::string_view prompt, std::string_view title, bool host) {
    if (list.selected < 0) return false;
    // current refers into the list and serves only as the box's default answer, before
    // RemoveSelected removes it.
    const std::string& current = list.entries[static_cast<size_t>(list.selected)];
    std::string answer = host ? AskHost(prompt, title, current) : Ask(prompt, title, current);
    if (answer.empty()) return false;
    // The old entry is removed and the new text appended, so a renamed entry moves to the end of
    // its list and the entries after it shift down one number on Store. The selection ends as
    // none.
    list.RemoveSelected();
    list.entries.push_back(std::move(answer));
    return true;
}

bool VISARscEditor::RenameDevice() {
    return Rename(devices_, "Resource descriptor:", ResourceTitle, false);
}

bool VISARscEditor::RenameServer() {
    return Rename(servers_, "New server name:", ServerTitle, true);
}

bool VISARscEditor::Store(const EntryList& list, std::string_view prefix) {
    const auto name = [&](size_t number) { return std::string(prefix) + std::to_string(number); };
    // Writing over a number in place instead of deleting every number first ends in the same
    // values, and leaves a file cache untouched when nothing changed.
    for (size_t number = 1; number <= static_cast<size_t>(EditorMaxEntries); ++number) {
        // Number n holds entry n - 1 only when that entry is not blank; otherwise its value is
        // deleted. For example, {"A", "", "B"} writes numbers 1 and 3 and deletes 2 and 4 to 100.
        const bool held = number <= list.entries.size() && !TrimBlanks(list.entries[number - 1]).empty();
        const bool done = held ? cache_.WriteValue(cacheKey_, name(number), list.entries[number - 1])
                               : cache_.DeleteValue(cacheKey_, name(number));
        // Stops at the first failed write or delete, and values already written stay, so a failure
        // can leave a list partly stored.
        if (!done) return false;
    }
    // Entries past EditorMaxEntries are written as well, but numbers beyond the list's length are
    // never deleted there.
    for (size_t number = EditorMaxEntries + 1; number <= list.entries.size(); ++number) {
        const std::string& entry = list.entries[number - 1];
        if (!TrimBlanks(entry).empty() && !cache_.WriteValue(cacheKey_, name(number), entry)) return false;
    }
    return true;
}

bool VISARscEditor::OK() {
    // Devices are stored first; when that fails, the servers are not tried.
    if (Store(devices_, "DEVICE") && Store(servers_, "SERVER")) return true;
    // When the cache reports no problem text, a fixed message is shown instead.
    const std::string problem = cache_.Problem();
    host_.MessageBox(problem.empty() ? "device cache not written" : problem,
                     MsgStyle::Ok | MsgStyle::Critical, "ERROR");
    return false;
}

} // namespace zep
