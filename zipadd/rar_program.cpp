/*
 * Builds the ordered list of paths to try for the archiver, and words the reasons for having none
 * to start.
 */
#include "rar_program.h"

std::vector<std::string> rar_candidates(const std::string& named, const std::string& search_path) {
    if (!named.empty()) return {named};
    std::vector<std::string> candidates;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search_path.find(':', start);
        // At the last entry `colon` is npos, and the oversized count makes substr run to the end.
        // For "/opt/x::bin:/srv/" the loop yields /opt/x/rar and /srv/rar, passing over the empty
        // and the relative entry.
        const std::string directory = search_path.substr(start, colon - start);
        if (!directory.empty() && directory[0] == '/') {
            candidates.push_back(directory + (directory.back() == '/' ? "" : "/") + "rar");
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    for (const char* place : {"/usr/bin/rar", "/usr/local/bin/rar"}) candidates.emplace_back(place);
    return candidates;
}

std::string not_startable(const std::string& program, std::string_view start) {
    // Two bytes decide it, so the caller need read no more; an empty `start` is not refused here.
    if (!start.starts_with("#!")) return {};
    return program +
           " is a script, which zipadd cannot start confined: name the RAR archiver's own program in ZIPADD_RAR "
           "(a wrapper's settings, such as nice, go to the upload hook instead)";
}

std::string rar_missing_message(const std::string& named) {
    if (!named.empty()) return "the RAR archiver that ZIPADD_RAR names (" + named + ") is not a program zipadd can run";
    return "RAR archives are written by the RAR archiver, which is not installed (on Debian: enable the non-free "
           "component, then apt install rar; or name it in ZIPADD_RAR)";
}
