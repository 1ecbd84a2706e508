// What the zipadd tests share: an upload site in a sandbox, with a ZIP or a
// RAR archive, and looks at archives through independent readers (unzip,
// Python's zipfile; the RAR archiver's own listing and test).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

using Names = std::vector<std::string>;

// The output of a shell command, and whether it succeeded.
std::pair<std::string, bool> shell(const std::string& command);
// `word` as one word of a shell command, whatever it holds.
std::string shell_word(const std::string& word);
// The archive formats zipadd writes; an archive's name says which it is in.
enum class Format { Zip, Rar };
// ".zip" or ".rar".
std::string extension(Format format);
// For test names: "zip" or "rar".
std::string format_name(Format format);
// Each format, for tests that hold for both.
inline const auto kBothFormats = testing::Values(Format::Zip, Format::Rar);
// The RAR archiver the tests run (fetched into the build tree), or empty with
// `why` set when there is none here.
std::string rar_program(std::string& why);

// The entry names of `archive`, sorted, as unzip or the RAR archiver lists them.
Names entries(const std::string& archive);
// The content of entry `name`, as unzip or the RAR archiver extracts it.
std::string content(const std::string& archive, const std::string& name);
// Whether unzip or the RAR archiver finds every entry intact.
bool intact(const std::string& archive);
// `size` bytes that do not compress.
std::string incompressible(std::size_t size);
// The names in `dir`, sorted.
Names listing(const std::string& dir);
// Waits until `done` holds, up to a bound that only a hang reaches.
bool eventually(const std::function<bool()>& done);
// True when process `pid` has `path` open.
bool has_open(int pid, const std::string& path);
// The number of the system call that process `pid` is blocked in, or -1.
long blocked_in(int pid);

// The user the RAR archiver runs as when a test runs zipadd as root: one
// that needs no account.
inline constexpr int kArchiverUser = 1003;

// Has zipadd run, from `box`, the RAR archiver the tests run, as user
// kArchiverUser when root runs zipadd. Empty, or why there is none here.
std::string use_rar_archiver(const Sandbox& box);

// A sandbox with an upload directory ftp/ holding Set.zip or Set.rar (one
// entry, readme.txt) and the site's comment file site/comment.txt. For RAR,
// zipadd is told where the RAR archiver is; where there is none, the test skips.
class Site : public testing::Test {
public:
    explicit Site(Format format = Format::Zip) : format(format) {}
    void SetUp() override;

    // `stem` in the sandbox, with the format's extension.
    std::string named(const std::string& stem) const { return box.path(stem + extension(format)); }

    RunResult zipadd(const std::vector<std::string>& args, unsigned long file_size_limit = 0) const {
        return box.run(box.zipadd(), {.args = args, .file_size_limit = file_size_limit});
    }
    Process start_zipadd(const std::vector<std::string>& args) const { return box.start(box.zipadd(), {.args = args}); }

    const Format format;
    Sandbox box;
    const std::string archive = named("ftp/Set");
    const std::string comment = box.path("site/comment.txt");
};

// `Fixture` for the format that is the test's parameter: for tests that
// hold for both formats alike.
template <class Fixture>
class ForEachFormat : public Fixture, public testing::WithParamInterface<Format> {
public:
    ForEachFormat() : Fixture(GetParam()) {}
};

// Names such tests "zip" and "rar".
inline std::string format_test_name(const testing::TestParamInfo<Format>& info) {
    return format_name(info.param);
}
