/*
 * Checks which action a list of arguments leads to: the banner, a silent end or the archiver's
 * launch. One table runs under two lead byte rules, because its ASCII arguments must give the same
 * action with either. A separate test uses bytes on which the two rules part.
 */
#include "run_action.h"

#include <gtest/gtest.h>

#include "filename.h"

namespace {

// Shift-JIS-like: 0x81 to 0x9F start a double-byte character.
bool lead_byte(unsigned char byte) {
    return byte >= 0x81 && byte <= 0x9F;
}

struct ActionCase {
    std::vector<std::string> args;
    Action action;
};

class ChooseActionTest : public testing::TestWithParam<ActionCase> {};

TEST_P(ChooseActionTest, WithAndWithoutDoubleByteCharacters) {
    EXPECT_EQ(choose_action(GetParam().args, no_lead_bytes), GetParam().action);
    EXPECT_EQ(choose_action(GetParam().args, lead_byte), GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, ChooseActionTest,
    testing::Values(ActionCase{{}, Action::ShowBanner}, ActionCase{{"/?"}, Action::ShowBanner},
                    ActionCase{{"-?"}, Action::ShowBanner}, ActionCase{{"?"}, Action::ShowBanner},
                    ActionCase{{"/?", "x.zip"}, Action::ShowBanner}, ActionCase{{"?", "x.rar"}, Action::ShowBanner},
                    ActionCase{{"/H"}, Action::EndSilently}, ActionCase{{"-h"}, Action::EndSilently},
                    ActionCase{{"/help"}, Action::EndSilently}, ActionCase{{"??"}, Action::EndSilently},
                    ActionCase{{"/ ?"}, Action::EndSilently}, ActionCase{{"set.zip"}, Action::LaunchArchiver},
                    ActionCase{{"C:\\Incoming\\Release.ZIP", "c.txt"}, Action::LaunchArchiver},
                    ActionCase{{"Set.Rar", "c.txt", "ignored"}, Action::LaunchArchiver},
                    ActionCase{{".rar"}, Action::LaunchArchiver},
                    ActionCase{{"C:\\My Uploads\\set.rar"}, Action::LaunchArchiver},
                    ActionCase{{"set.rar.txt"}, Action::EndSilently}, ActionCase{{"set.tar"}, Action::EndSilently},
                    ActionCase{{"rar"}, Action::EndSilently}, ActionCase{{"C:\\dir.rar\\file"}, Action::EndSilently},
                    ActionCase{{"archive."}, Action::EndSilently}, ActionCase{{"set.rar "}, Action::EndSilently},
                    ActionCase{{"set.zipx"}, Action::EndSilently}, ActionCase{{""}, Action::EndSilently},
                    ActionCase{{"", "x.zip"}, Action::EndSilently}));

// A '.' that is the second byte of a double-byte character starts no extension.
TEST(ChooseAction, DotAsSecondByteOfADoubleByteCharacter) {
    EXPECT_EQ(choose_action({"\x81.rar"}, lead_byte), Action::EndSilently);
    EXPECT_EQ(choose_action({"\x81.rar"}, no_lead_bytes), Action::LaunchArchiver);
    // The two 0x81 bytes form one whole character, so the '.' stands alone. Looking only at the
    // byte before the '.' would get this wrong.
    EXPECT_EQ(choose_action({"\x81\x81.rar"}, lead_byte), Action::LaunchArchiver);
}

}  // namespace
