// The lines of INI text handed over piece by piece, for the configuration
// lookup (config.h): this part owns how the text is cut into lines, and
// nothing of what a line means. It owns a UTF-8 byte-order mark at the
// very start (skipped, even when it arrives split over pieces), the NUL
// byte that ends the text, the line ends (CR, LF, or both, each a line end
// of its own: an empty line between them matters to nobody), and the skip:
// where the rules say that only a header can matter, the lines up to the
// next one that begins with '[' are passed over with one search.
//
// `Rules` decides what each line is. It takes a line in parts (none holds a
// line end) and hears of each line's end:
//   void take(std::string_view part);  // the next part of the current line
//   void end_line();                   // the current line has ended
//   bool started() const;              // the line has had a non-blank byte
//   bool only_a_header_matters() const;  // until a line begins with '['
#pragma once

#include <cstring>
#include <string_view>

template <class Rules>
class LineSource {
public:
    explicit LineSource(Rules& rules) : rules_(rules) {}

    // Takes the next piece of the text; false once the text has ended (a NUL
    // byte), so that the rest need not be read.
    bool feed(std::string_view piece) {
        if (ended_) return false;
        if (const void* nul = std::memchr(piece.data(), '\0', piece.size())) {
            piece = piece.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - piece.data()));
            ended_ = true;
        }
        // Bytes that only began like a byte-order mark are text.
        while (at_text_start_ && !piece.empty()) {
            if (piece.front() != kByteOrderMark[bom_seen_]) {
                at_text_start_ = false;
                take(kByteOrderMark.substr(0, bom_seen_));
            } else {
                piece.remove_prefix(1);
                at_text_start_ = ++bom_seen_ < kByteOrderMark.size();
            }
        }
        take(piece);
        return !ended_;
    }

    // The text has ended: the last line, which has no line end, ends too.
    void finish() {
        if (at_text_start_) take(kByteOrderMark.substr(0, bom_seen_));
        at_text_start_ = false;
        rules_.end_line();
    }

private:
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

    static bool is_line_end(char c) { return c == '\r' || c == '\n'; }
    static bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

    // The index of the first `c` in `text` at or after `from`, or its size.
    static std::size_t find_from(std::string_view text, char c, std::size_t from) {
        const void* found = std::memchr(text.data() + from, c, text.size() - from);
        return found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    }

    // A piece in lines: a line may begin in one piece and end in a later
    // one. Each kind of line end is searched again only once the lines have
    // passed the last one found, so that the piece is searched once for
    // each, whatever its lines are like.
    void take(std::string_view text) {
        std::size_t lf = find_from(text, '\n', 0);
        std::size_t cr = find_from(text, '\r', 0);
        for (std::size_t at = 0;;) {
            if (rules_.only_a_header_matters()) {
                at = pass_over(text, at);
                if (at == text.size()) return;
            }
            if (lf < at) lf = find_from(text, '\n', at);
            if (cr < at) cr = find_from(text, '\r', at);
            const std::size_t end = lf < cr ? lf : cr;
            rules_.take(text.substr(at, end - at));
            if (end == text.size()) return;
            rules_.end_line();
            at = end + 1;
        }
    }

    // Passes over the lines up to the next '[' that begins one and returns
    // where that '[' stands, or the text's size when no line in the rest of
    // it begins with '['. The lines passed over end as one: none mattered.
    std::size_t pass_over(std::string_view text, std::size_t at) {
        for (;;) {
            const std::size_t bracket = find_from(text, '[', at);
            std::size_t line = bracket;  // where the bracket's line begins, or `at`
            while (line > at && !is_line_end(text[line - 1])) --line;
            if (line > at) rules_.end_line();
            // What stands before the bracket on its line: blanks, or what
            // makes the line no header.
            std::size_t first = line;
            while (first < bracket && is_blank(text[first])) ++first;
            if (first < bracket) rules_.take(text.substr(first, 1));
            if (bracket == text.size() || !rules_.started()) return bracket;
            at = bracket + 1;  // a '[' within a line
        }
    }

    Rules& rules_;
    std::size_t bom_seen_ = 0;  // bytes of a byte-order mark at the start of the text so far
    bool at_text_start_ = true;
    bool ended_ = false;  // a NUL byte has ended the text
};
