// pelnok: adds a file to an uploaded ZIP or RAR archive by starting the
// configured archiver in the background, then ends at once.

#include "config.h"
#include "platform.h"
#include "report.h"
#include "run_action.h"

namespace {

void run(const std::string& executable, const std::vector<std::string>& args) {
    // The tool's own directory is the working directory of the tool and of
    // the archiver, and the configuration is looked up there.
    const std::string program_dir(directory_part(executable, platform::kProgramPathRules));
    platform::change_directory(program_dir);

    // The configuration is read on every path, before any argument is examined.
    ConfigLookup config(kArchiverSection, kArchiverKey, "");
    platform::read_file(kConfigFileName, [&config](std::string_view piece) { return config.feed(piece); });
    const std::string archiver_path = config.finish();

    switch (choose_action(args, platform::kProgramPathRules.is_lead_byte)) {
        case Action::ShowBanner:
            platform::write_stdout(banner());
            break;
        case Action::LaunchArchiver:
            platform::launch(archiver_path, program_dir, argument(args, 1), argument(args, 2));
            break;
        case Action::EndSilently:
            break;
    }
}

// Tells of a failure that ended the run.
void report(const Failure& failure, const std::string& executable) {
    platform::write_stderr(failure_report(failure, file_name_part(executable, platform::kProgramPathRules),
                                          platform::code_offset(failure.address)));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string executable = platform::executable_path();
    try {
        run(executable, platform::arguments(argc, argv));
    } catch (const Failure& failure) {
        report(failure, executable);
        return 1;
    }
    return 0;
}
