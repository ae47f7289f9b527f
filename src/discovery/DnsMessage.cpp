// DNS wire format: query building and message parsing with compressed names.
#include "discovery/DnsMessage.h"

#include "common/StringOp.h"

namespace zep::dns {
namespace {

constexpr std::size_t HeaderSize = 12;
constexpr std::size_t MaxNameLength = 255;
constexpr std::size_t MaxLabelLength = 63;

void PutU16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::size_t Position() const { return position_; }
    void Seek(std::size_t position) { position_ = position; }
    std::size_t Left() const { return bytes_.size() - position_; }

    bool U8(std::uint8_t& value) {
        if (Left() < 1) return false;
        value = static_cast<std::uint8_t>(bytes_[position_++]);
        return true;
    }
    bool U16(std::uint16_t& value) {
        if (Left() < 2) return false;
        value = static_cast<std::uint16_t>((Byte(position_) << 8) | Byte(position_ + 1));
        position_ += 2;
        return true;
    }
    bool U32(std::uint32_t& value) {
        std::uint16_t high = 0, low = 0;
        if (!U16(high) || !U16(low)) return false;
        value = (static_cast<std::uint32_t>(high) << 16) | low;
        return true;
    }

    // A possibly compressed name starting here; the position moves past its bytes in place. A
    // pointer must point before the place it was found, so a chain of them always ends.
    bool Name(std::string& name, std::string& error) {
        name.clear();
        std::size_t at = position_;
        std::size_t limit = position_; // pointers must go below this
        bool jumped = false;
        for (;;) {
            if (at >= bytes_.size()) {
                error = "a name runs past the end of the message";
                return false;
            }
            const std::uint8_t length = Byte(at);
            if ((length & 0xC0) == 0xC0) {
                if (at + 1 >= bytes_.size()) {
                    error = "a name pointer runs past the end of the message";
                    return false;
                }
                const std::size_t target = (static_cast<std::size_t>(length & 0x3F) << 8) | Byte(at + 1);
                if (!jumped) position_ = at + 2;
                if (target >= limit) {
                    error = "a name pointer points forward or loops (offset " + std::to_string(target) + ")";
                    return false;
                }
                jumped = true;
                limit = target;
                at = target;
                continue;
            }
            if ((length & 0xC0) != 0) {
                error = "a name label has the reserved type bits " + std::to_string(length >> 6);
                return false;
            }
            if (length == 0) {
                if (!jumped) position_ = at + 1;
                return true;
            }
            if (length > MaxLabelLength || at + 1 + length > bytes_.size()) {
                error = "a name label runs past the end of the message";
                return false;
            }
            if (!name.empty()) name += '.';
            name.append(bytes_.substr(at + 1, length));
            if (name.size() > MaxNameLength) {
                error = "a name is longer than 255 bytes";
                return false;
            }
            at += 1 + length;
        }
    }

  private:
    std::uint8_t Byte(std::size_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }

    std::string_view bytes_;
    std::size_t position_ = 0;
};

bool ReadRecord(Reader& reader, Record& record, std::string& error) {
    std::uint16_t klass = 0, length = 0;
    if (!reader.Name(record.name, error)) return false;
    if (!reader.U16(record.type) || !reader.U16(klass) || !reader.U32(record.ttl) || !reader.U16(length)) {
        error = "a record of \"" + record.name + "\" is cut short";
        return false;
    }
    if (length > reader.Left()) {
        error = "the data of a record of \"" + record.name + "\" run past the end of the message";
        return false;
    }
    const std::size_t end = reader.Position() + length;
    const auto wrong = [&](const char* type) {
        error = std::string("the ") + type + " record of \"" + record.name + "\" has " +
                std::to_string(length) + " bytes of data that do not fit it";
        return false;
    };
    switch (record.type) {
    case TypeA: {
        if (length != 4) return wrong("A");
        std::uint8_t a = 0, b = 0, c = 0, d = 0;
        reader.U8(a), reader.U8(b), reader.U8(c), reader.U8(d);
        record.address =
            std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
        break;
    }
    case TypePtr:
        if (!reader.Name(record.target, error)) return false;
        if (reader.Position() != end) return wrong("PTR");
        break;
    case TypeSrv:
        if (length < 7 || !reader.U16(record.priority) || !reader.U16(record.weight) ||
            !reader.U16(record.port))
            return wrong("SRV");
        if (!reader.Name(record.target, error)) return false;
        if (reader.Position() != end) return wrong("SRV");
        break;
    case TypeTxt:
        while (reader.Position() < end) {
            std::uint8_t size = 0;
            reader.U8(size);
            if (reader.Position() + size > end) return wrong("TXT");
            std::string text;
            for (std::uint8_t i = 0; i < size; ++i) {
                std::uint8_t c = 0;
                reader.U8(c);
                text += static_cast<char>(c);
            }
            if (!text.empty()) record.texts.push_back(std::move(text));
        }
        break;
    default:
        break; // skipped: AAAA, NSEC and whatever else a responder adds
    }
    reader.Seek(end);
    return true;
}

} // namespace

std::string BuildQuery(std::uint16_t id, const std::vector<Question>& questions) {
    std::string out;
    PutU16(out, id);
    PutU16(out, 0); // a standard query
    PutU16(out, static_cast<std::uint16_t>(questions.size()));
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, 0);
    for (const Question& question : questions) {
        std::string_view name = question.name;
        while (!name.empty()) {
            const std::size_t dot = name.find('.');
            const std::string_view label = name.substr(0, dot);
            out += static_cast<char>(label.size());
            out.append(label);
            name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
        }
        out += '\0';
        PutU16(out, question.type);
        PutU16(out, ClassIn);
    }
    return out;
}

bool ParseMessage(std::string_view bytes, Message& message, std::string& error) {
    message = Message{};
    Reader reader(bytes);
    std::uint16_t counts[4] = {};
    if (bytes.size() < HeaderSize) {
        error = "the message has " + std::to_string(bytes.size()) + " bytes, less than a DNS header";
        return false;
    }
    reader.U16(message.id);
    reader.U16(message.flags);
    for (auto& count : counts)
        reader.U16(count);
    for (std::uint16_t i = 0; i < counts[0]; ++i) {
        Question question;
        if (!reader.Name(question.name, error)) return false;
        std::uint16_t klass = 0;
        if (!reader.U16(question.type) || !reader.U16(klass)) {
            error = "question " + std::to_string(i + 1) + " is cut short";
            return false;
        }
        message.questions.push_back(std::move(question));
    }
    const unsigned records = static_cast<unsigned>(counts[1]) + counts[2] + counts[3];
    for (unsigned i = 0; i < records; ++i) {
        Record record;
        if (!ReadRecord(reader, record, error)) return false;
        message.records.push_back(std::move(record));
    }
    return true;
}

std::string TxtValue(const std::vector<std::string>& texts, std::string_view key) {
    for (const std::string& text : texts) {
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos && EqualsIgnoreCase(std::string_view(text).substr(0, equals), key))
            return text.substr(equals + 1);
    }
    return {};
}

} // namespace zep::dns
