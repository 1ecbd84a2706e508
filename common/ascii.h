// ASCII and the bytes around it: letter case, the only case this tool folds
// (names in the configuration, extensions of archive names; other bytes stay
// as they are); well-formed UTF-8; and control characters, which a log line
// must not carry.
#pragma once

#include <string>
#include <string_view>

inline char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are the same but for ASCII letter case.
inline bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

// The length of the well-formed UTF-8 sequence at the start of `text` and
// the character it encodes; 0 when there is none.
inline std::size_t utf8_sequence(std::string_view text, char32_t& character) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t lowest = 0;  // the smallest character this length may carry
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    character = lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) return 0;
        character = character << 6 | (next & 0x3FU);
    }
    if (character < lowest || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) return 0;
    return length;
}

// `text` with control characters and backslashes written as \xNN, so that a
// name from outside cannot break a line of a log in two, forge one, or steer
// a terminal: the C0 bytes and DEL; the C1 controls, as single bytes (0x80 to
// 0x9F, which a terminal may take for an escape) and as UTF-8 (U+0080 to
// U+009F, NEL among them); and the line and paragraph separators U+2028 and
// U+2029, which log viewers break lines at. Other UTF-8 and other bytes stay.
inline std::string printable(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto escape = [&out](std::string_view bytes) {
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        char32_t character = 0;
        const std::size_t length = byte >= 0x80 ? utf8_sequence(text.substr(at), character) : 0;
        if (length > 0) {
            const bool control = character <= 0x9F || character == 0x2028 || character == 0x2029;
            if (control) {
                escape(text.substr(at, length));
            } else {
                out += text.substr(at, length);
            }
            at += length;
            continue;
        }
        if (byte < 0x20 || byte == 0x7F || byte == '\\' || (byte >= 0x80 && byte <= 0x9F)) {
            escape(text.substr(at, 1));
        } else {
            out += text[at];
        }
        ++at;
    }
    return out;
}
