// Fuzzes the multicast DNS reader with what any host on the LAN may send to the discovery's port:
// every message is read or refused with a reason, and what is read stays within the limits the
// reader promises. Nothing may crash, loop or allocate without bound.
#include "discovery/DnsMessage.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Names as read: at most 255 bytes, labels of at most 63.
bool NameWithinLimits(const std::string& name) {
    if (name.size() > 255) return false;
    size_t label = 0;
    for (const char c : name) {
        label = c == '.' ? 0 : label + 1;
        if (label > 63) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    zep::dns::Message message;
    std::string error;
    if (!zep::dns::ParseMessage(bytes, message, error)) {
        if (error.empty()) std::abort(); // a refusal always names its reason
        return 0;
    }
    // Each question takes at least 5 bytes and each record 11, so their counts are bounded by the
    // message's size.
    if (message.questions.size() * 5 + message.records.size() * 11 > size) std::abort();
    for (const auto& question : message.questions)
        if (!NameWithinLimits(question.name)) std::abort();
    for (const auto& record : message.records) {
        if (!NameWithinLimits(record.name) || !NameWithinLimits(record.target)) std::abort();
        (void)zep::dns::TxtValue(record.texts, "device");
    }
    return 0;
}
