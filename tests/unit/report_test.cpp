/*
 * Checks the texts made for failures and the Failure that the raising functions throw. The text
 * tests compare whole strings, so a changed blank or line end fails them, except where a long
 * report is cut. The last test catches a real throw through a helper and reads its fields; it
 * compares the address only with null, because where the code is loaded may vary.
 */
#include "report.h"

#include <gtest/gtest.h>

namespace {

TEST(FailureReport, Layout) {
    const Failure failure{"EFOpenError", "Cannot open file \"/x/pelnok.ini\". Permission denied", nullptr};
    EXPECT_EQ(failure_report(failure, "pelnok", 0x1A2B),
              "Exception EFOpenError in module pelnok at 00001A2B.\r\n"
              "Cannot open file \"/x/pelnok.ini\". Permission denied.\r\n\r\n");
}

TEST(FailureReport, FullStopAddedOnlyWhenMissing) {
    // This message brings its own full stop and gets no second one; the address fills all eight
    // digits.
    EXPECT_EQ(failure_report({"EInOutError", "I/O error 28.", nullptr}, "pelnok.exe", 0xABCDEF01),
              "Exception EInOutError in module pelnok.exe at ABCDEF01.\r\nI/O error 28.\r\n\r\n");
    // An empty message gets no full stop, so its line stays empty.
    EXPECT_EQ(failure_report({"E", "", nullptr}, "m", 0), "Exception E in module m at 00000000.\r\n\r\n\r\n");
}

TEST(FailureReport, CutAt1024Bytes) {
    const std::string report = failure_report({"EFOpenError", std::string(2000, 'p'), nullptr}, "pelnok", 1);
    ASSERT_EQ(report.size(), 1024U);
    EXPECT_EQ(report.substr(0, 50), "Exception EFOpenError in module pelnok at 00000001");
    // The cut falls inside the message, so the full stop and the closing line ends are lost.
    EXPECT_EQ(report.back(), 'p');
}

TEST(LaunchFailureLine, NamesTheArchiverAndTheReason) {
    EXPECT_EQ(launch_failure_line("/opt/rar/rar", "Permission denied"),
              "cannot start the archiver \"/opt/rar/rar\": Permission denied");
    // The line feed is written as four visible characters, which keeps the result on one line.
    EXPECT_EQ(launch_failure_line("evil\nline", "x"), "cannot start the archiver \"evil\\x0aline\": x");
}

TEST(SystemText, TrailingBlanksControlsAndFullStopsGo) {
    EXPECT_EQ(system_text("The process cannot access the file.\r\n"), "The process cannot access the file");
    EXPECT_EQ(system_text("Permission denied"), "Permission denied");
    EXPECT_EQ(system_text("a. . \t..\x01"), "a");
    EXPECT_EQ(system_text(" .x"), " .x");
    EXPECT_EQ(system_text(std::string(255, 'e')), std::string(255, 'e'));
    // One byte past 255 gives nothing at all, not a shortened text.
    EXPECT_EQ(system_text(std::string(256, 'e')), "");
}

// What was raised, with its class, message and caller's address.
template <typename Raise>
Failure caught(Raise raise) {
    try {
        raise();
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "nothing was raised";
    return {};
}

TEST(RaiseFailure, CarriesClassMessageAndCaller) {
    const Failure io = caught([] { raise_io_error(32); });
    EXPECT_EQ(io.class_name, "EInOutError");
    EXPECT_EQ(io.message, "I/O error 32");
    EXPECT_NE(io.address, nullptr);
    const Failure open = caught([] { raise_open_error("C:\\Tools\\pelnok.ini", "Access is denied"); });
    EXPECT_EQ(open.class_name, "EFOpenError");
    EXPECT_EQ(open.message, "Cannot open file \"C:\\Tools\\pelnok.ini\". Access is denied");
    EXPECT_NE(open.address, nullptr);
}

}  // namespace
