// What the zipadd tests share: an upload site in a sandbox, and looks at
// archives through independent readers (unzip, Python's zipfile).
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
// The entry names of `archive`, sorted, as unzip lists them.
Names entries(const std::string& archive);
// The content of entry `name`, as unzip extracts it.
std::string content(const std::string& archive, const std::string& name);
// Whether unzip finds every entry intact.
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

// A sandbox with an upload directory ftp/ holding Set.zip (one entry,
// readme.txt) and the site's comment file site/comment.txt.
class Site : public testing::Test {
public:
    void SetUp() override;

    RunResult zipadd(const std::vector<std::string>& args, unsigned long file_size_limit = 0) const {
        return box.run(box.zipadd(), {.args = args, .file_size_limit = file_size_limit});
    }
    Process start_zipadd(const std::vector<std::string>& args) const { return box.start(box.zipadd(), {.args = args}); }

    Sandbox box;
    const std::string archive = box.path("ftp/Set.zip");
    const std::string comment = box.path("site/comment.txt");
};
