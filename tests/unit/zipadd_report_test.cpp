#include <gtest/gtest.h>

#include "report.h"

namespace {

TEST(ZipaddReport, StandardErrorNamesTheArchive) {
    EXPECT_EQ(error_text("/srv/ftp/Set.zip", "its entries overlap each other"),
              "zipadd: /srv/ftp/Set.zip: its entries overlap each other\n");
    EXPECT_EQ(error_text("", "unknown command x"), "zipadd: unknown command x\n");
}

TEST(ZipaddReport, LogLineWritesOutControlBytes) {
    EXPECT_EQ(log_line("/srv/ftp/Set.zip", "cannot read /site/c.txt: No such file or directory"),
              "/srv/ftp/Set.zip: cannot read /site/c.txt: No such file or directory");
    // The backslash is written out too, so a literal \x0a in a name cannot be mistaken for an
    // escaped newline.
    EXPECT_EQ(log_line("/up/a\nb\\c\x7f.zip", "x\ty"), "/up/a\\x0ab\\x5cc\\x7f.zip: x\\x09y");
    EXPECT_EQ(log_line("", "no command"), "no command");
}

}  // namespace
