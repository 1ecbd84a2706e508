/*
 * Picks a run's end from its first argument alone, testing help switches before extensions, and
 * holds the banner text.
 */
#include "dispatch.h"

namespace {

constexpr std::string_view kHelpSwitches[] = {"/?", "-?", "?"};
constexpr std::string_view kArchiveExtensions[] = {".zip", ".rar"};

constexpr std::string_view kBanner =
    "Usage: pelnok <archive.zip|archive.rar> <file to add>\r\n"
    "\r\n"
    "SEE NFO FILE FOR INFO!\r\n";

}  // namespace

std::string_view argument(const std::vector<std::string>& args, std::size_t n) {
    // The view points into args and must not outlive it.
    return n >= 1 && n <= args.size() ? std::string_view(args[n - 1]) : std::string_view{};
}

End choose_end(const std::vector<std::string>& args, const PathRules& rules) {
    const std::string_view archive = argument(args, 1);
    for (std::string_view help : kHelpSwitches) {
        if (archive == help) return End::Banner;
    }
    // An empty first argument looks the same in archive but ends silently, so args itself is
    // tested.
    if (args.empty()) return End::Banner;
    // Only the last dot counts: "a.zip.txt" gives ".txt", a silent end.
    const std::string ext = lower_ascii(extension(archive, rules));
    for (std::string_view accepted : kArchiveExtensions) {
        if (ext == accepted) return End::Launch;
    }
    return End::Silent;
}

std::string_view banner() {
    return kBanner;
}
