// What only RAR archives have: the forms an upload can take (each made by the
// RAR archiver itself, or taken from a Debian package where it can no longer
// make them), what the RAR archiver would ask, and where zipadd finds it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "upload_site.h"

namespace fs = std::filesystem;

namespace {

class RarSite : public Site {
public:
    RarSite() : Site(Format::Rar) {}

protected:
    // Runs the RAR archiver with `arguments` (shell words, already quoted) in
    // the sandbox's site/ directory; returns its output.
    std::string rar(const std::string& arguments) const {
        std::string why;
        const auto [output, ok] = shell("cd " + shell_word(box.path("site")) + " && " + shell_word(rar_program(why)) +
                                        " -cfg- " + arguments + " </dev/null 2>&1");
        EXPECT_TRUE(ok) << arguments << ": " << output;
        return output;
    }
};

// ---- The forms an upload takes: each is kept by the update, or refused untouched.

struct VariantCase {
    const char* name;
    std::string switches;  // how the RAR archiver makes it, besides "a"
    enum { Made, Volume, Truncated, Rar4, NotRar, ZipHoldingOne, SelfExtracting, Changed, Prefixed, Appended } kind;
    const char* refusal;  // part of the message; empty: it is updated
    const char* kept;     // what the archiver's technical listing still says afterwards
};

void PrintTo(const VariantCase& c, std::ostream* out) {
    *out << c.name;
}

class Variant : public RarSite, public testing::WithParamInterface<VariantCase> {};

TEST_P(Variant, IsKeptByTheUpdateOrRefusedUntouched) {
    const VariantCase& c = GetParam();
    box.write_file("site/remark.txt", "the uploader's remark\n");
    box.write_file("site/big.bin", incompressible(100000));
    fs::remove(archive);
    switch (c.kind) {
        case VariantCase::Made:
            rar("a " + c.switches + " ../ftp/Set.rar readme.txt big.bin");
            break;
        case VariantCase::Volume:
            rar("a -v40k ../ftp/Part.rar readme.txt big.bin");
            fs::rename(box.path("ftp/Part.part1.rar"), archive);
            for (const std::string& part : listing(box.path("ftp"))) {
                if (part.rfind("Part.", 0) == 0) fs::remove(box.path("ftp/" + part));
            }
            break;
        case VariantCase::Truncated:
            // Cut short by as many bytes as the switches say.
            rar("a ../ftp/Set.rar readme.txt big.bin");
            fs::resize_file(archive, fs::file_size(archive) - std::stoul(c.switches));
            break;
        case VariantCase::Rar4: {
            const std::string old = std::string(PELNOK_RAR_DIR) + "/rar4.rar";
            if (!fs::exists(old)) {
                GTEST_SKIP() << "no RAR 4 archive here: "
                             << read_all(std::string(PELNOK_RAR_DIR) + "/rar4-unavailable");
            }
            fs::copy_file(old, archive);
            break;
        }
        case VariantCase::SelfExtracting:
            // With the RAR archiver's own program for Linux before it.
            rar("a -sfx" + shell_word(std::string(PELNOK_RAR_DIR) + "/root/usr/lib/default.sfx") +
                " ../ftp/Set.rar readme.txt big.bin");
            fs::rename(box.path("ftp/Set.sfx"), archive);
            break;
        case VariantCase::Changed: {
            // Bytes at an offset of the archive the RAR archiver made, changed.
            rar("a ../ftp/Set.rar readme.txt big.bin");
            std::string bytes = read_all(archive);
            const std::size_t at = std::stoul(c.switches.substr(0, c.switches.find(':')));
            const std::string with = c.switches.substr(c.switches.find(':') + 1);
            bytes.replace(at, with.size(), with);
            box.write_file("ftp/Set.rar", bytes);
            break;
        }
        case VariantCase::Prefixed:
            rar("a ../ftp/Set.rar readme.txt big.bin");
            box.write_file("ftp/Set.rar", c.switches + read_all(archive));
            break;
        case VariantCase::Appended:
            rar("a ../ftp/Set.rar readme.txt big.bin");
            box.write_file("ftp/Set.rar", read_all(archive) + c.switches);
            break;
        case VariantCase::NotRar:
            box.write_file("ftp/Set.rar", "Rar! but nothing more\n" + incompressible(1000));
            break;
        case VariantCase::ZipHoldingOne: {
            // A ZIP archive, named .rar, whose first entry is a RAR archive, stored.
            rar("a inner.rar readme.txt");
            const auto [made, ok] = shell(shell_word(PELNOK_PYTHON) +
                                          " -c 'import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                                          "    z.write(sys.argv[2], \"p.bin\")\n"
                                          "    z.write(sys.argv[3], \"big.bin\")' " +
                                          shell_word(archive) + " " + shell_word(box.path("site/inner.rar")) + " " +
                                          shell_word(box.path("site/big.bin")) + " 2>&1");
            ASSERT_TRUE(ok) << made;
            break;
        }
    }
    const std::string before = read_all(archive);

    const RunResult run = zipadd({"-o+", "a", archive, comment});
    EXPECT_FALSE(run.timed_out) << "it waited for an answer";
    if (*c.refusal != '\0') {
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
        EXPECT_EQ(read_all(archive), before);
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string listed = rar("lt -pSecret " + shell_word(archive));
        EXPECT_NE(listed.find(c.kept), std::string::npos) << listed;
        EXPECT_EQ(entries(archive), c.kind == VariantCase::Rar4 ? (Names{"comment.txt", "limerick"})
                                                                : (Names{"big.bin", "comment.txt", "readme.txt"}));
        EXPECT_EQ(content(archive, "comment.txt"), "uploaded to our site\n");
        rar("t -pSecret " + shell_word(archive));
    }
    EXPECT_EQ(listing(box.path("ftp")), Names{"Set.rar"}) << "left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Zipadd, Variant,
    testing::Values(
        VariantCase{"plain", "", VariantCase::Made, "", "Details: RAR 5\n"},
        VariantCase{"solid", "-s", VariantCase::Made, "", "Details: RAR 5, solid\n"},
        VariantCase{"archive_comment", "-zremark.txt", VariantCase::Made, "", "the uploader's remark"},
        // The archiver drops the record unless asked to make one again.
        VariantCase{"recovery_record", "-rr", VariantCase::Made, "", "Details: RAR 5, recovery record\n"},
        // Entries of others stay encrypted; the comment is added in the clear.
        VariantCase{"encrypted_file_data", "-pSecret", VariantCase::Made, "", "Flags: encrypted"},
        // A solid archive must be unpacked to be added to: the archiver asks for the password.
        VariantCase{"solid_with_encrypted_file_data", "-s -pSecret", VariantCase::Made, "needs a password", ""},
        VariantCase{"encrypted_headers", "-hpSecret", VariantCase::Made, "headers are encrypted", ""},
        VariantCase{"locked", "-k", VariantCase::Made, "locked against changes", ""},
        VariantCase{"volume", "", VariantCase::Volume, "multi-volume", ""},
        VariantCase{"truncated", "100", VariantCase::Truncated, "damaged", ""},
        // Just before its end header, of 8 bytes, which the archiver's own test does not miss.
        VariantCase{"cut_before_its_end", "8", VariantCase::Truncated, "it is unfinished", ""},
        VariantCase{"rar4", "", VariantCase::Rar4, "", "Details: RAR 4\n"},
        VariantCase{"not_a_rar_archive", "", VariantCase::NotRar, "not a RAR archive", ""},
        VariantCase{"self_extracting", "", VariantCase::SelfExtracting, "", "Details: RAR 5, SFX\n"},
        // An ELF program's first bytes, but no program whose image ends where the archive begins.
        VariantCase{"after_no_program",
                    "\x7f"
                    "ELF\x02\x01\x01 and no more",
                    VariantCase::Prefixed, "what comes before its RAR signature is no self-extracting program", ""},
        // The main header's archive flags: a volume, or locked, but the header's CRC says otherwise.
        VariantCase{"damaged_main_header_volume", "16:\x01", VariantCase::Changed,
                    "damaged: the header at byte 8 fails its check", ""},
        VariantCase{"damaged_main_header_locked", "16:\x10", VariantCase::Changed,
                    "damaged: the header at byte 8 fails its check", ""},
        // The archiver would drop what follows the end header.
        VariantCase{"data_after_its_end", "the uploader's own trailer", VariantCase::Appended,
                    "the file goes on after the archive's end", ""},
        // The archiver would keep the ZIP's first bytes and the RAR archive, and drop the rest.
        VariantCase{"zip_holding_a_rar_archive", "", VariantCase::ZipHoldingOne,
                    "what comes before its RAR signature is no self-extracting program", ""}),
    [](const testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

// ---- Entry names: the file's own name, never a pattern, a list or a switch.

TEST_F(RarSite, NamesAreStoredAsTheyAreNeverTakenForPatternsListsOrSwitches) {
    const Names odd{"*", "-x", "@list", "a?b", "ab", "[a]"};
    std::vector<std::string> args{"a", archive};
    for (const std::string& name : odd) {
        box.write_file("site/" + name, "file " + name + "\n");
        args.push_back(box.path("site/" + name));
    }
    const RunResult run = zipadd(args);
    EXPECT_EQ(run.status, 0) << run.err;
    Names expected = odd;
    expected.push_back("readme.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(archive), expected);
    EXPECT_EQ(content(archive, "-x"), "file -x\n");
    EXPECT_TRUE(intact(archive));
}

TEST_F(RarSite, EntryPresentIsKeptWithoutReplaceAndNothingIsRewritten) {
    const std::string before = read_all(archive);
    box.write_file("readme.txt", "a newer readme\n");
    const RunResult run = zipadd({"-o-", "a", archive, box.path("readme.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_all(archive), before);
}

// ---- The working directory: what a killed run left goes, a user's look-alike stays.

TEST_F(RarSite, DirectoryWithTheWorkingDirectorysNameIsNotTakenForALeftover) {
    // An uploader's own directory (here of zipadd's user, as with an FTP
    // server whose virtual users all map to one system user).
    const std::string lookalike = box.path("ftp/.zipadd-work-aaaaaaaaaaaa");
    fs::create_directory(lookalike);
    fs::permissions(lookalike, fs::perms(0700));
    box.write_file("ftp/.zipadd-work-aaaaaaaaaaaa/upload.bin", "an upload");
    const RunResult run = zipadd({"a", archive, comment});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_all(lookalike + "/upload.bin"), "an upload");
    EXPECT_EQ(listing(box.path("ftp")), (Names{".zipadd-work-aaaaaaaaaaaa", "Set.rar"}));
}

// ---- Where the RAR archiver is: named by the operator, else on PATH, else where Debian puts it.

TEST_F(RarSite, ArchiverIsFoundOnPathWhenNotNamed) {
    std::string why;
    fs::create_directory(box.path("bin"));
    fs::create_symlink(rar_program(why), box.path("bin/rar"));
    ASSERT_EQ(unsetenv("ZIPADD_RAR"), 0);
    const RunResult run = box.run(box.zipadd(), {.args = {"a", archive, comment}, .path_variable = box.path("bin")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(entries(archive), (Names{"comment.txt", "readme.txt"}));
}

// A site's wrapper, which the confined start cannot run: refused as what it is.
TEST_F(RarSite, AScriptNamedAsTheArchiverIsRefusedAsAScript) {
    const std::string before = read_all(archive);
    std::string why;
    box.write_file("wrapper", "#!/bin/sh\nexec nice " + shell_word(rar_program(why)) + " \"$@\"\n");
    fs::permissions(box.path("wrapper"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(setenv("ZIPADD_RAR", box.path("wrapper").c_str(), 1), 0);
    const RunResult run = zipadd({"a", archive, comment});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(box.path("wrapper") + " is a script"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("No such file or directory"), std::string::npos) << run.err;
    EXPECT_EQ(read_all(archive), before);
    EXPECT_EQ(listing(box.path("ftp")), Names{"Set.rar"});
}

TEST_F(RarSite, MissingOrFalseArchiverIsReportedAndTheArchiveLeftAlone) {
    const std::string before = read_all(archive);
    ASSERT_EQ(setenv("ZIPADD_RAR", box.path("bin/rar").c_str(), 1), 0);
    const RunResult named = zipadd({"a", archive, comment});
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.err.find("the RAR archiver that ZIPADD_RAR names (" + box.path("bin/rar") + ")"), std::string::npos)
        << named.err;

    // A program that ends well without writing anything is no success.
    for (const char* impostor : {"/bin/true", "/bin/false"}) {
        ASSERT_EQ(setenv("ZIPADD_RAR", impostor, 1), 0);
        const RunResult run = zipadd({"a", archive, comment});
        EXPECT_EQ(run.status, 2) << impostor;
        EXPECT_EQ(read_all(archive), before) << impostor;
        EXPECT_EQ(listing(box.path("ftp")), Names{"Set.rar"}) << impostor;
    }
    EXPECT_EQ(zipadd({"a", box.path("ftp/New.rar"), comment}).status, 2) << "nothing written, nothing named";
    EXPECT_EQ(listing(box.path("ftp")), Names{"Set.rar"});

    ASSERT_EQ(unsetenv("ZIPADD_RAR"), 0);
    for (const char* place : {"/usr/bin/rar", "/usr/local/bin/rar"}) {
        if (fs::exists(place)) GTEST_SKIP() << "the RAR archiver is installed here, at " << place;
    }
    // A relative entry would make the directory zipadd runs in a place to run programs from.
    std::string why;
    fs::create_directory(box.path("ftp/bin"));
    fs::create_symlink(rar_program(why), box.path("ftp/bin/rar"));
    const RunResult missing = box.run(
        box.zipadd(), {.args = {"a", archive, comment}, .cwd = box.path("ftp"), .path_variable = "bin:/nonexistent"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("not installed (on Debian: enable the non-free component, then apt install rar"),
              std::string::npos)
        << missing.err;
    EXPECT_EQ(read_all(archive), before);
}

}  // namespace
