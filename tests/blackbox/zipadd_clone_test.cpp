// The unchanged beginning of an archive is not rewritten entry by entry but
// shared with the old file (where the file system can) or copied by the
// kernel: the result must be what an entry-by-entry rewrite gives, byte for
// byte up to the first changed entry, and readable by independent readers.

#include <gtest/gtest.h>

#include <filesystem>

#include "upload_site.h"

namespace fs = std::filesystem;

namespace {

// A loop-mounted XFS file system with shared blocks (reflink), unmounted at
// the end; unavailable() says why there is none.
class XfsMount {
public:
    explicit XfsMount(const std::string& dir) : dir_(dir), image_(dir + ".img") {
        fs::create_directories(dir_);
        const auto [output, ok] =
            shell("truncate -s 600M " + shell_word(image_) + " && mkfs.xfs -q -m reflink=1 " + shell_word(image_) +
                  " && mount -o loop " + shell_word(image_) + " " + shell_word(dir_) + " 2>&1");
        mounted_ = ok;
        if (!ok) unavailable_ = output.empty() ? "cannot make a loop-mounted XFS image" : output;
    }
    ~XfsMount() {
        // zipadd's last closes are a process's of their own, which ends a
        // moment after zipadd: until then the file system is busy.
        if (mounted_) {
            (void)shell("for i in $(seq 100); do umount " + shell_word(dir_) +
                        " 2>/dev/null && break; sleep 0.1; done");
        }
        std::error_code ignored;
        fs::remove(image_, ignored);
    }
    XfsMount(const XfsMount&) = delete;
    XfsMount& operator=(const XfsMount&) = delete;
    const std::string& unavailable() const { return unavailable_; }

private:
    std::string dir_;
    std::string image_;
    bool mounted_ = false;
    std::string unavailable_;
};

class Prefix : public Site {
protected:
    // In `dir`: an archive of three entries, the first two large enough to
    // span many blocks; then adds the comment file and replaces the middle
    // entry, checking each result against the old archive.
    void add_and_replace(const std::string& dir) {
        const std::string zip = dir + "/Big.zip";
        box.write_file("site/one.bin", incompressible(3 << 20));
        box.write_file("site/two.bin", incompressible(5 << 20).substr(7));
        ASSERT_EQ(
            zipadd({"a", zip, box.path("site/one.bin"), box.path("site/two.bin"), box.path("site/readme.txt")}).status,
            0);
        const std::string before = read_all(zip);
        // A download of the old archive still running: its blocks stay, and can be seen shared.
        fs::create_hard_link(zip, dir + "/Old.zip");

        RunResult run = zipadd({"a", zip, comment});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string added = read_all(zip);
        // Every old entry comes before the old central directory, which is where the new entry goes.
        const std::size_t directory = added.find("PK\x01\x02");
        ASSERT_NE(directory, std::string::npos);
        const std::size_t old_entries = before.find("PK\x01\x02");
        EXPECT_EQ(added.substr(0, old_entries), before.substr(0, old_entries));
        EXPECT_EQ(entries(zip), (Names{"comment.txt", "one.bin", "readme.txt", "two.bin"}));
        EXPECT_EQ(content(zip, "two.bin"), read_all(box.path("site/two.bin")));
        EXPECT_TRUE(intact(zip));
        EXPECT_EQ(shell(shell_word(PELNOK_PYTHON) +
                        " -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())' " + shell_word(zip) +
                        " 2>&1")
                      .first,
                  "None\n");

        // Replacing the middle entry keeps the first as it was and rewrites the rest.
        box.write_file("site/two.bin", "now small\n");
        run = zipadd({"a", zip, box.path("site/two.bin")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string replaced = read_all(zip);
        const std::size_t second = before.find("PK\x03\x04", 1);
        ASSERT_NE(second, std::string::npos);
        EXPECT_EQ(replaced.substr(0, second), before.substr(0, second));
        EXPECT_EQ(entries(zip), (Names{"comment.txt", "one.bin", "readme.txt", "two.bin"}));
        EXPECT_EQ(content(zip, "two.bin"), "now small\n");
        EXPECT_EQ(content(zip, "one.bin"), read_all(box.path("site/one.bin")));
        EXPECT_TRUE(intact(zip));
    }
};

TEST_F(Prefix, CopiedOnTheDefaultFileSystemAsARewriteWouldWriteIt) {
    add_and_replace(box.path("ftp"));
}

TEST_F(Prefix, SharedOnXfsAsARewriteWouldWriteIt) {
    const XfsMount xfs(box.path("xfs"));
    if (!xfs.unavailable().empty()) GTEST_SKIP() << "no XFS image with shared blocks here: " << xfs.unavailable();
    add_and_replace(box.path("xfs"));
    // The first entry's blocks are those of the old archive.
    const auto [extents, ok] = shell("filefrag -v " + shell_word(box.path("xfs/Big.zip")) + " 2>&1");
    EXPECT_NE(extents.find("shared"), std::string::npos) << extents;
}

}  // namespace
