#include <gtest/gtest.h>

#include "messages.h"

namespace {

TEST(ZipaddMessages, StandardErrorNamesTheArchive) {
    EXPECT_EQ(error_text("/srv/ftp/Set.zip", "its entries overlap each other"),
              "zipadd: /srv/ftp/Set.zip: its entries overlap each other\n");
    EXPECT_EQ(error_text("", "unknown command x"), "zipadd: unknown command x\n");
}

TEST(ZipaddMessages, LogLineWritesOutControlBytes) {
    EXPECT_EQ(failure_line("/srv/ftp/Set.zip", "cannot read /site/c.txt: No such file or directory"),
              "/srv/ftp/Set.zip: cannot read /site/c.txt: No such file or directory");
    EXPECT_EQ(failure_line("/up/a\nb\\c\x7f.zip", "x\ty"), "/up/a\\x0ab\\x5cc\\x7f.zip: x\\x09y");
    EXPECT_EQ(failure_line("", "no command"), "no command");
}

TEST(ZipaddMessages, AddedLineNamesTheArchiveWhatWasAddedAndHowLong) {
    EXPECT_EQ(added_line("/srv/ftp/Set.zip", {"/etc/pelnok/comment.txt"}, 12),
              "/srv/ftp/Set.zip: added /etc/pelnok/comment.txt in 12 ms");
    EXPECT_EQ(added_line("/up/x.zip", {"a.txt", "docs"}, 0), "/up/x.zip: added a.txt, docs in 0 ms");
    EXPECT_EQ(added_line("/up/a\nb.zip", {"c\rd"}, 7), "/up/a\\x0ab.zip: added c\\x0dd in 7 ms");
}

TEST(ZipaddMessages, LogLineWritesOutC1ControlsAndLineSeparatorsButKeepsText) {
    struct Case {
        const char* name;
        std::string archive;
        std::string line;
    };
    for (const Case& c : {
             Case{"eight_bit_csi",
                  "a\x9b"
                  "31mb.zip",
                  "a\\x9b31mb.zip"},
             Case{"c1_bytes", std::string("\x80\x85\x9f\xa0", 4), "\\x80\\x85\\x9f\xa0"},
             Case{"next_line_in_utf8",
                  "a\xc2\x85"
                  "b",
                  "a\\xc2\\x85b"},
             Case{"line_separator",
                  "a\xe2\x80\xa8"
                  "b",
                  "a\\xe2\\x80\\xa8b"},
             Case{"paragraph_separator",
                  "a\xe2\x80\xa9"
                  "b",
                  "a\\xe2\\x80\\xa9b"},
             // Letters whose UTF-8 holds bytes of the C1 range stay as they are.
             Case{"utf8_letters", "\xc4\x80\xc3\xa9\xe2\x82\xac.zip", "\xc4\x80\xc3\xa9\xe2\x82\xac.zip"},
             Case{"no_break_space",
                  "a\xc2\xa0"
                  "b",
                  "a\xc2\xa0"
                  "b"},
             Case{"cut_short_sequence", "a\xe2\x80", "a\xe2\\x80"},
         }) {
        EXPECT_EQ(failure_line(c.archive, "x"), c.line + ": x") << c.name;
    }
}

}  // namespace
