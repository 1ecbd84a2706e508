#include "config.h"

#include <cstring>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kNone = std::string_view::npos;

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// Bytes 0 to 32 are trimmed from both ends of lines, names and values.
bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// `text` without blanks and control characters at either end.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

char upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names of sections and keys compare without regard to ASCII letter case.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
    }
    return true;
}

// The index of the first line end in `text` from `from`, or its size.
std::size_t line_end(std::string_view text, std::size_t from) {
    const char* begin = text.data() + from;
    std::size_t length = text.size() - from;
    if (const void* lf = std::memchr(begin, '\n', length))
        length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
    if (const void* cr = std::memchr(begin, '\r', length))
        length = static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
    return from + length;
}

// The index of the last line end in `text`, or kNone.
std::size_t last_line_end(std::string_view text) {
    for (std::size_t i = text.size(); i > 0; --i) {
        if (is_line_end(text[i - 1])) return i - 1;
    }
    return kNone;
}

// Removes a UTF-8 byte-order mark from the start of the text.
void skip_byte_order_mark(std::string_view& text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
}

// Whether only blanks stand between the line start at or after `from` and
// `at`, so that the byte at `at` is the first of its trimmed line.
bool starts_trimmed_line(std::string_view text, std::size_t from, std::size_t at) {
    while (at > from && is_blank(text[at - 1]) && !is_line_end(text[at - 1])) --at;
    return at == from || is_line_end(text[at - 1]);
}

}  // namespace

ConfigLookup::ConfigLookup(std::string_view section, std::string_view key, std::string_view fallback)
    : section_(section), key_(key), fallback_(fallback), value_(fallback) {}

bool ConfigLookup::feed(std::string_view piece) {
    if (ended_) return false;
    if (const void* nul = std::memchr(piece.data(), '\0', piece.size())) {
        piece = piece.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - piece.data()));
        ended_ = true;
    }
    if (!started_ && carry_.empty() && piece.size() >= kByteOrderMark.size()) {
        started_ = true;
        skip_byte_order_mark(piece);
    }
    if (started_) {
        feed_lines(piece);
    } else {
        // The byte-order mark can only be at the very start: gather three bytes.
        carry_.append(piece);
        if (carry_.size() >= kByteOrderMark.size() || ended_) begin();
    }
    return !ended_;
}

std::string ConfigLookup::finish() {
    if (!started_) begin();
    scan(carry_);  // the last line, which has no line end
    carry_.clear();
    return value_;
}

// Starts on the text gathered so far, without its byte-order mark.
void ConfigLookup::begin() {
    started_ = true;
    std::string start;
    start.swap(carry_);
    std::string_view text = start;
    skip_byte_order_mark(text);
    feed_lines(text);
}

// Completes the carried line, then scans the piece's complete lines and
// carries its unfinished last line over to the next piece. Splitting a CR LF
// between pieces adds an empty line, which counts for nothing.
void ConfigLookup::feed_lines(std::string_view piece) {
    if (!carry_.empty()) {
        const std::size_t end = line_end(piece, 0);
        carry_.append(piece.substr(0, end));
        if (end == piece.size()) return;
        scan(carry_);
        carry_.clear();
        piece.remove_prefix(end);
    }
    const std::size_t last = last_line_end(piece);
    if (last == kNone) {
        carry_.assign(piece);
        return;
    }
    scan(piece.substr(0, last + 1));
    carry_.assign(piece.substr(last + 1));
}

// Goes through whole lines. Outside the wanted section only section headers
// matter, so it jumps from '[' to '['; inside it, it reads every line.
void ConfigLookup::scan(std::string_view text) {
    std::size_t pos = 0;  // always at the start of a line
    while (pos < text.size()) {
        std::size_t start = pos;
        if (!in_section_) {
            const void* bracket = std::memchr(text.data() + pos, '[', text.size() - pos);
            if (bracket == nullptr) return;
            start = static_cast<std::size_t>(static_cast<const char*>(bracket) - text.data());
            if (!starts_trimmed_line(text, pos, start)) {
                pos = line_end(text, start) + 1;
                continue;
            }
        }
        const std::size_t end = line_end(text, start);
        entry_or_header(trim(text.substr(start, end - start)));
        pos = end + 1;
    }
}

// One trimmed line: a section header, or an entry line of the current section.
void ConfigLookup::entry_or_header(std::string_view line) {
    if (line.empty() || line.front() == ';') return;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        in_section_ = same_name(trim(line.substr(1, line.size() - 2)), section_);
        // Only the last section of that name counts: start over.
        if (in_section_) value_ = fallback_;
        return;
    }
    if (!in_section_) return;
    const std::size_t equals = line.find('=');
    if (equals != kNone && same_name(trim(line.substr(0, equals)), key_)) {
        value_.assign(trim(line.substr(equals + 1)));
    }
}

std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback) {
    ConfigLookup lookup(section, key, fallback);
    lookup.feed(text);
    return lookup.finish();
}
