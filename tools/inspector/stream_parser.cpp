#include "tools/inspector/stream_parser.h"

#include <algorithm>
#include <string_view>

namespace orv::inspect {

namespace {

// Finds where a SAX parse gives up; everything else it accepts.
class FaultLocator : public nlohmann::json_sax<Json> {
  public:
    std::optional<std::size_t> position;
    std::string message;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t byte, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        position = byte;
        message = ex.what();
        return false;
    }
};

// The readable part of the JSON library's message: from "syntax error" on.
std::string syntaxMessage(const std::string& what) {
    auto at = what.find("syntax error");
    if (at == std::string::npos) {
        return "not valid JSON";
    }
    return "not valid JSON: " + what.substr(at);
}

// The first white-space byte outside a string: compact JSON has none.
std::optional<std::size_t> firstLooseSpace(std::string_view text) {
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            return i;
        }
    }
    return std::nullopt;
}

bool isDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

std::string hexByte(std::uint8_t b) {
    const char* hex = "0123456789abcdef";
    return std::string{'0', 'x', hex[b >> 4], hex[b & 15]};
}

}  // namespace

std::optional<std::pair<std::size_t, std::string>> jsonLineFault(std::string_view text) {
    if (text.empty() || text[0] != '{') {
        return std::pair<std::size_t, std::string>{0, "a JSON line must hold an object"};
    }
    std::optional<std::pair<std::size_t, std::string>> fault;
    FaultLocator locator;
    Json::sax_parse(text.begin(), text.end(), &locator);
    if (locator.position) {
        // The library counts bytes from 1 and names the last one it read; past the end
        // it names size + 1.
        std::size_t at = std::min(*locator.position == 0 ? 0 : *locator.position - 1, text.size());
        fault = {at, syntaxMessage(locator.message)};
    }
    if (auto space = firstLooseSpace(text); space && (!fault || *space < fault->first)) {
        fault = {*space, "white space outside a string: JSON lines are compact"};
    }
    return fault;
}

std::optional<StreamError> StreamParser::feed(std::span<const std::uint8_t> bytes,
                                              std::vector<Record>& records) {
    if (error_) {
        return error_;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    for (;;) {
        Step step = readRecord(records, false);
        if (step == Step::needMore) {
            break;
        }
        if (step == Step::failed) {
            return error_;
        }
    }
    // Drop what has been read once it outweighs what is left.
    if (head_ > 0 && head_ >= buffer_.size() - head_) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
        base_ += head_;
        head_ = 0;
    }
    return std::nullopt;
}

std::optional<StreamError> StreamParser::finish() {
    if (error_) {
        return error_;
    }
    std::vector<Record> ignored;
    if (head_ < buffer_.size()) {
        readRecord(ignored, true);
    }
    return error_;
}

StreamParser::Step StreamParser::readRecord(std::vector<Record>& records, bool atEnd) {
    if (head_ >= buffer_.size()) {
        return Step::needMore;
    }
    switch (buffer_[head_]) {
        case '{':
            return readJsonLine(records, atEnd);
        case 'A':
            return readFrame(records, atEnd);
        default:
            return fail(base_ + head_,
                        "a record starts with '{' (JSON line) or 'A' (PCM frame), not byte " +
                            hexByte(buffer_[head_]));
    }
}

StreamParser::Step StreamParser::readJsonLine(std::vector<Record>& records, bool atEnd) {
    const std::uint64_t start = base_ + head_;
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(head_);
    // A long line arrives in many pieces: search each byte for the line feed once.
    const auto lf = std::find(first + static_cast<std::ptrdiff_t>(lineSearched_), buffer_.end(),
                              std::uint8_t{'\n'});
    const std::size_t length = static_cast<std::size_t>(lf - first);
    std::string_view text(reinterpret_cast<const char*>(buffer_.data()) + head_, length);
    if (lf == buffer_.end()) {
        if (!atEnd) {
            lineSearched_ = length;
            return Step::needMore;
        }
        auto fault = jsonLineFault(text);
        if (fault && fault->first < length) {
            return fail(start + fault->first, fault->second);
        }
        return fail(start + length, fault ? "stream ends inside a JSON line"
                                          : "stream ends before the JSON line's line feed");
    }
    if (auto fault = jsonLineFault(text)) {
        return fail(start + fault->first, fault->second);
    }
    Record record;
    record.kind = Record::Kind::json;
    record.offset = start;
    record.object = Json::parse(text, nullptr, false);
    records.push_back(std::move(record));
    consume(length + 1);
    return Step::record;
}

StreamParser::Step StreamParser::readFrame(std::vector<Record>& records, bool atEnd) {
    static constexpr std::string_view magic = "AUD ";
    const std::uint64_t start = base_ + head_;
    const std::size_t available = buffer_.size() - head_;
    auto at = [&](std::size_t i) { return buffer_[head_ + i]; };
    auto truncated = [&](const char* what) {
        return atEnd ? fail(base_ + buffer_.size(), std::string("stream ends inside ") + what)
                     : Step::needMore;
    };

    for (std::size_t i = 1; i < magic.size(); ++i) {
        if (i >= available) {
            return truncated("a frame header");
        }
        if (at(i) != static_cast<std::uint8_t>(magic[i])) {
            return fail(start + i, "byte " + hexByte(at(i)) +
                                       " in a frame header, which starts with \"AUD \"");
        }
    }
    // Length digits: 1 to FULL_FRAME_BYTES, no sign, no leading zero, then a line feed.
    const std::size_t digitsAt = magic.size();
    std::size_t i = digitsAt;
    std::size_t length = 0;
    for (;; ++i) {
        if (i >= available) {
            return truncated("a frame header");
        }
        const std::uint8_t c = at(i);
        if (!isDigit(c)) {
            break;
        }
        if (i == digitsAt && c == '0') {
            // The next byte tells an empty frame from a leading zero.
            if (i + 1 >= available && !atEnd) {
                return Step::needMore;
            }
            bool alone = i + 1 < available && at(i + 1) == '\n';
            return fail(start + i, alone ? "empty frame: a frame carries at least one byte"
                                         : "leading zero in the frame length");
        }
        length = length * 10 + (c - '0');
        if (length > FULL_FRAME_BYTES) {
            return fail(start + digitsAt, "frame length above " + std::to_string(FULL_FRAME_BYTES));
        }
    }
    if (i == digitsAt) {
        return fail(start + i, "byte " + hexByte(at(i)) +
                                   " where a frame header gives the payload length in decimal "
                                   "digits");
    }
    if (at(i) != '\n') {
        return fail(start + i, "byte " + hexByte(at(i)) +
                                   " in the frame length: its decimal digits end with a line feed");
    }
    if (length % 2 != 0) {
        return fail(start + digitsAt, "odd frame length " + std::to_string(length) +
                                          ": the payload is 16-bit samples");
    }
    const std::size_t headerBytes = i + 1;
    if (available < headerBytes + length) {
        if (!atEnd) {
            return Step::needMore;
        }
        return fail(base_ + buffer_.size(),
                    "stream ends inside the payload of the frame at offset " +
                        std::to_string(start) + ": " + std::to_string(available - headerBytes) +
                        " of " + std::to_string(length) + " bytes");
    }
    Record record;
    record.kind = Record::Kind::frame;
    record.offset = start;
    const auto payload = buffer_.begin() + static_cast<std::ptrdiff_t>(head_ + headerBytes);
    record.payload.assign(payload, payload + static_cast<std::ptrdiff_t>(length));
    records.push_back(std::move(record));
    consume(headerBytes + length);
    return Step::record;
}

StreamParser::Step StreamParser::fail(std::uint64_t offset, std::string message) {
    error_ = StreamError{offset, std::move(message)};
    return Step::failed;
}

void StreamParser::consume(std::size_t n) {
    head_ += n;
    lineSearched_ = 0;
}

ParsedStream parseStream(std::span<const std::uint8_t> bytes) {
    ParsedStream parsed;
    StreamParser parser;
    parsed.error = parser.feed(bytes, parsed.records);
    if (!parsed.error) {
        parsed.error = parser.finish();
    }
    return parsed;
}

}  // namespace orv::inspect
