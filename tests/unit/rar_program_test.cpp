/*
 * Checks where the rar program is looked for and which kind of file is turned down before a start
 * is tried. rar_candidates takes a named program and a search path and returns the places in
 * order; not_startable takes a path and bytes from the file there, and returns an empty string or
 * the reason.
 */
#include "rar_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Places = std::vector<std::string>;

struct CandidatesCase {
    const char* name;
    // When this is set it is the only candidate and search_path goes unused; empty means that no
    // program was named.
    std::string named;
    std::string search_path;
    Places places;
};

void PrintTo(const CandidatesCase& c, std::ostream* out) {
    *out << c.name;
}

class Candidates : public testing::TestWithParam<CandidatesCase> {};

TEST_P(Candidates, AreTheNamedProgramOrThePathThenDebiansPlaces) {
    EXPECT_EQ(rar_candidates(GetParam().named, GetParam().search_path), GetParam().places);
}

// A trailing slash in the search path is not doubled: /opt/bin/ gives /opt/bin/rar.
INSTANTIATE_TEST_SUITE_P(
    RarProgram, Candidates,
    testing::Values(CandidatesCase{"named_only", "/opt/rar/rar", "/usr/bin", {"/opt/rar/rar"}},
                    CandidatesCase{"path_then_debian",
                                   "",
                                   "/usr/local/sbin:/opt/bin/",
                                   {"/usr/local/sbin/rar", "/opt/bin/rar", "/usr/bin/rar", "/usr/local/bin/rar"}},
                    // Empty and relative entries would mean the current directory: passed over.
                    CandidatesCase{"relative_entries_passed_over",
                                   "",
                                   ":bin:./x::/sbin:",
                                   {"/sbin/rar", "/usr/bin/rar", "/usr/local/bin/rar"}},
                    CandidatesCase{"no_path", "", "", {"/usr/bin/rar", "/usr/local/bin/rar"}}),
    [](const testing::TestParamInfo<CandidatesCase>& info) { return std::string(info.param.name); });

TEST(RarProgram, AScriptCannotBeStartedConfined) {
    // The literal is split after 7f because E is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    EXPECT_EQ(not_startable("/usr/bin/rar",
                            "\x7f"
                            "ELF"),
              "");
    EXPECT_EQ(not_startable("/usr/bin/rar", ""), "");  // an empty file fails when it is started, saying so
    const std::string said = not_startable("/usr/local/bin/rar", "#!/bin/sh\nexec nice rar \"$@\"\n");
    EXPECT_EQ(said.rfind("/usr/local/bin/rar is a script", 0), 0U) << said;
    EXPECT_NE(said.find("ZIPADD_RAR"), std::string::npos) << said;
}

}  // namespace
