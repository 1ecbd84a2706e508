#include "run_action.h"

namespace {

constexpr std::string_view kHelpSwitches[] = {"/?", "-?", "?"};

constexpr std::string_view kBanner =
    "Usage: pelnok <archive.zip|archive.rar> <file to add>\r\n"
    "\r\n"
    "SEE NFO FILE FOR INFO!\r\n";

}  // namespace

std::string_view argument(const std::vector<std::string>& args, std::size_t n) {
    // Testing n >= 1 first keeps n - 1 from wrapping: 0 gives empty text.
    return n >= 1 && n <= args.size() ? std::string_view(args[n - 1]) : std::string_view{};
}

Action choose_action(const std::vector<std::string>& args, bool (*is_lead_byte)(unsigned char)) {
    const std::string_view archive = argument(args, 1);
    for (std::string_view help : kHelpSwitches) {
        if (archive == help) return Action::ShowBanner;
    }
    if (args.empty()) return Action::ShowBanner;
    return archive_name(archive, PathRules{"", is_lead_byte}) ? Action::LaunchArchiver : Action::EndSilently;
}

std::string_view banner() {
    return kBanner;
}
