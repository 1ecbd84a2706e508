/*
 * Splits sample paths into directory, file name and extension under several separator rules, then
 * checks which names pass as archives and how a path is expressed relative to a directory. The
 * splitting runs from one table: a row pairs a path with a rule set, and its directory ends just
 * after the last separator that the rules accept. A dot counts for the extension only in what
 * follows, so the choice of separators decides both results.
 */
#include "filename.h"

#include <gtest/gtest.h>

namespace {

// Shift-JIS (code page 932) lead bytes.
bool shift_jis_lead_byte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Only a backslash and a colon separate here, so the slash in dir.rar/file is an ordinary
// character and the extension runs on as .rar/file.
const PathRules kWindows{"\\:", no_lead_bytes};
const PathRules kWindowsJapanese{"\\:", shift_jis_lead_byte};
const PathRules kLinuxProgram{"/", no_lead_bytes};
const PathRules kLinuxArgument{"/\\:", no_lead_bytes};

struct PathCase {
    std::string path;
    const PathRules* rules;
    std::string directory;
    std::string extension;
};

class PathTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathTest, DirectoryAndExtension) {
    const PathCase& c = GetParam();
    EXPECT_EQ(directory_part(c.path, *c.rules), c.directory) << c.path;
    // The rest of the path must be the file name, so the two parts joined give the path back:
    // C:pelnok.exe splits after 2 characters into C: and pelnok.exe.
    EXPECT_EQ(file_name_part(c.path, *c.rules), c.path.substr(c.directory.size())) << c.path;
    EXPECT_EQ(extension(c.path, *c.rules), c.extension) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathTest,
    testing::Values(PathCase{"C:\\Tools\\pelnok.exe", &kWindows, "C:\\Tools\\", ".exe"},
                    PathCase{"C:pelnok.exe", &kWindows, "C:", ".exe"}, PathCase{"pelnok", &kWindows, "", ""},
                    PathCase{"", &kWindows, "", ""}, PathCase{"set.rar.txt", &kWindows, "", ".txt"},
                    PathCase{"C:\\dir.rar\\file", &kWindows, "C:\\dir.rar\\", ""},
                    PathCase{"archive.", &kWindows, "", "."}, PathCase{".rar", &kWindows, "", ".rar"},
                    PathCase{"set.rar ", &kWindows, "", ".rar "}, PathCase{"a.rar:stream", &kWindows, "a.rar:", ""},
                    PathCase{"dir.rar/file", &kWindows, "", ".rar/file"},
                    // 0x95 0x5C is one Shift-JIS character whose trail byte is '\'.
                    PathCase{"C:\\\x95\x5C.rar", &kWindowsJapanese, "C:\\", ".rar"},
                    PathCase{"C:\\\x95\x5C.rar", &kWindows, "C:\\\x95\\", ".rar"},
                    PathCase{"C:\\a\x95", &kWindowsJapanese, "C:\\", ""},
                    PathCase{"/opt/pelnok/pelnok", &kLinuxProgram, "/opt/pelnok/", ""},
                    PathCase{"/opt/a:b\\c/pelnok", &kLinuxProgram, "/opt/a:b\\c/", ""},
                    PathCase{"/srv/ftp/dir.rar/file", &kLinuxArgument, "/srv/ftp/dir.rar/", ""},
                    PathCase{"/srv/ftp/Set.ZIP", &kLinuxArgument, "/srv/ftp/", ".ZIP"},
                    PathCase{"odd\\name.rar", &kLinuxArgument, "odd\\", ".rar"}));

TEST(ArchiveName, IsAZipOrRarExtensionInAnyCase) {
    for (const char* yes : {"/up/Set.zip", "/up/Set.RaR", "a.ZIP", ".rar"}) {
        EXPECT_TRUE(archive_name(yes, kPosixPathRules)) << yes;
    }
    for (const char* no : {"/up/Set.zip.part", "/up/dir.rar/file", "/up/Set.7z", "/up/zip", "/up/Set.zipx", ""}) {
        EXPECT_FALSE(archive_name(no, kPosixPathRules)) << no;
    }
}

TEST(Below, IsByWholeNames) {
    // The directory itself gives an empty remainder, which can be told from nullopt, the answer
    // for a path outside it.
    EXPECT_EQ(below("/up/new", "/up/new"), "");
    EXPECT_EQ(below("/up/new/a.zip", "/up/new"), "a.zip");
    EXPECT_EQ(below("/up/new/deep/a.zip", "/up/new"), "deep/a.zip");
    // Both start with the characters /up/new, but the next one is e and not a slash, so this is a
    // sibling.
    EXPECT_EQ(below("/up/newer/a.zip", "/up/new"), std::nullopt);
    EXPECT_EQ(below("/up", "/up/new"), std::nullopt);
    EXPECT_EQ(below("/up/a.zip", ""), "up/a.zip");  // below the root directory
    EXPECT_EQ(below("up/a.zip", ""), std::nullopt);
}

}  // namespace
