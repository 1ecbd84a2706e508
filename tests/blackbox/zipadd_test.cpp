// zipadd, the stand-in archiver, on its own and started by pelnok. Archives
// are checked with unzip, an independent reader.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// The output of a shell command, and whether it succeeded.
std::pair<std::string, bool> shell(const std::string& command) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {"", false};
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    return {output, pclose(pipe) == 0};
}

// The entry names of `archive`, sorted, as unzip lists them.
Names entries(const std::string& archive) {
    const auto [listing, ok] = shell("unzip -Z1 '" + archive + "' 2>&1");
    EXPECT_TRUE(ok) << listing;
    Names names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

std::string content(const std::string& archive, const std::string& name) {
    return shell("unzip -p '" + archive + "' '" + name + "'").first;
}

bool intact(const std::string& archive) {
    return shell("unzip -tqq '" + archive + "' >/dev/null 2>&1").second;
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// `size` bytes that do not compress.
std::string incompressible(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The names in `dir`, sorted.
Names listing(const std::string& dir) {
    Names names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A sandbox with an upload directory ftp/ holding Set.zip (one entry,
// readme.txt) and the site's comment file site/comment.txt.
class Site : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(box.path("ftp"));
        fs::create_directory(box.path("site"));
        box.write_file("site/readme.txt", "the release\n");
        box.write_file("site/comment.txt", "uploaded to our site\n");
        const RunResult made = zipadd({"a", archive, box.path("site/readme.txt")});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(entries(archive), Names{"readme.txt"});
    }

    RunResult zipadd(const std::vector<std::string>& args, unsigned long file_size_limit = 0) const {
        return box.run(box.zipadd(), {.args = args, .file_size_limit = file_size_limit});
    }

    Sandbox box;
    const std::string archive = box.path("ftp/Set.zip");
};

TEST_F(Site, PelnokHasTheCommentFileAdded) {
    box.configure("zipadd");
    const RunResult run = box.run({.args = {archive, box.path("site/comment.txt")}, .cwd = "/"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    ASSERT_TRUE(all_adopted_ended());
    EXPECT_EQ(entries(archive), (Names{"comment.txt", "readme.txt"}));
    EXPECT_EQ(content(archive, "comment.txt"), "uploaded to our site\n");
    EXPECT_TRUE(intact(archive));
    EXPECT_EQ(listing(box.path("ftp")), Names{"Set.zip"});
}

TEST_F(Site, ConcurrentAdditionsAllArrive) {
    box.configure("zipadd");
    Names expected{"readme.txt"};
    std::vector<Process> runs;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "comment" + std::to_string(i) + ".txt";
        box.write_file("site/" + name, "comment " + std::to_string(i) + "\n");
        expected.push_back(name);
        runs.push_back(box.start(box.tool(), {.args = {archive, box.path("site/" + name)}}));
    }
    for (const Process& process : runs) EXPECT_EQ(box.finish(process).status, 0);
    ASSERT_TRUE(all_adopted_ended());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(archive), expected);
    EXPECT_EQ(content(archive, "comment7.txt"), "comment 7\n");
    EXPECT_TRUE(intact(archive));
    EXPECT_EQ(listing(box.path("ftp")), Names{"Set.zip"});
}

TEST_F(Site, ReplaceOrKeepAnEntryOfTheSameName) {
    box.write_file("readme.txt", "a newer readme\n");
    EXPECT_EQ(zipadd({"-ibck", "-o-", "a", archive, box.path("readme.txt")}).status, 0);
    EXPECT_EQ(content(archive, "readme.txt"), "the release\n");
    EXPECT_EQ(zipadd({"-ibck", "-o+", "a", archive, box.path("readme.txt")}).status, 0);
    EXPECT_EQ(content(archive, "readme.txt"), "a newer readme\n");
    EXPECT_EQ(entries(archive), Names{"readme.txt"});
    EXPECT_TRUE(intact(archive));
}

TEST_F(Site, NewArchiveWithSeveralFilesUnderTheirOwnNames) {
    const std::string fresh = box.path("ftp/new.zip");
    const RunResult run = zipadd({"a", fresh, box.path("site/comment.txt"), box.path("site/readme.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(entries(fresh), (Names{"comment.txt", "readme.txt"}));
    EXPECT_TRUE(intact(fresh));
}

struct FailureCase {
    const char* name;
    std::string archive;  // in ftp/
    std::string file;     // in the sandbox
    int status;
    std::string message;  // what standard error starts with
    unsigned long file_size_limit;
};

class Failures : public Site, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, LeaveTheArchiveAsItWas) {
    const FailureCase& c = GetParam();
    box.write_file("ftp/corrupt.zip", "PK\x03\x04 not really a zip archive");
    box.write_file("ftp/Set.rar", "Rar!\x1a\x07\x00 a rar archive");
    box.write_file("site/big.bin", incompressible(200000));
    const std::string target = box.path("ftp/" + c.archive);
    const std::string before = bytes_of(target);
    const Names files_before = listing(box.path("ftp"));
    for (const bool background : {false, true}) {
        std::vector<std::string> args{"a", target, box.path(c.file)};
        if (background) args.insert(args.begin(), "-ibck");
        const RunResult run = zipadd(args, c.file_size_limit);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, "");
        if (background) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err.rfind("zipadd: " + c.message, 0), 0U) << run.err;
        }
        EXPECT_EQ(bytes_of(target), before) << c.name;
        EXPECT_EQ(listing(box.path("ftp")), files_before) << "left behind in the directory";
    }
}

INSTANTIATE_TEST_SUITE_P(Zipadd, Failures,
                         testing::Values(FailureCase{"missing_file", "Set.zip", "site/gone.txt", 6, "cannot read ", 0},
                                         FailureCase{"directory_as_file", "Set.zip", "site", 6, "cannot read ", 0},
                                         FailureCase{"corrupt_archive", "corrupt.zip", "site/comment.txt", 2, "", 0},
                                         FailureCase{"rar_archive", "Set.rar", "site/comment.txt", 2, "", 0},
                                         // The new archive cannot be written in full, as on a full disk.
                                         FailureCase{"no_room_for_the_new_archive", "Set.zip", "site/big.bin", 2, "",
                                                     100000}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(Site, UsageErrorsSayHowAndAreQuietInTheBackground) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"x", archive, "c"}, {"-k", "a", archive, "c"}, {"a", archive}, {"a"}}) {
        const RunResult run = zipadd(args);
        EXPECT_EQ(run.status, 7);
        EXPECT_NE(run.err.find("usage: zipadd"), std::string::npos) << run.err;
        std::vector<std::string> quiet = args;
        quiet.insert(quiet.begin(), "-ibck");
        const RunResult background = zipadd(quiet);
        EXPECT_EQ(background.status, 7);
        EXPECT_EQ(background.out + background.err, "");
    }
    EXPECT_EQ(entries(archive), Names{"readme.txt"});
}

TEST_F(Site, BackgroundRunWaitsForTheDirectoryLockAtLowerPriority) {
    const int dir = open(box.path("ftp").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(flock(dir, LOCK_EX), 0);
    const Process process = box.start(box.zipadd(), {.args = {"-ibck", "a", archive, box.path("site/comment.txt")}});
    // It lowers its priority first, then waits for the lock this test holds.
    long nice = 0;
    for (int i = 0; i < 2000 && (nice = proc_stat_field(process.pid, 19)) != 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(nice, 10);
    EXPECT_EQ(entries(archive), Names{"readme.txt"});
    ASSERT_EQ(flock(dir, LOCK_UN), 0);
    close(dir);
    EXPECT_EQ(box.finish(process).status, 0);
    EXPECT_EQ(entries(archive), (Names{"comment.txt", "readme.txt"}));
}

}  // namespace
