/*
 * Builds the archiver's command line as one string or as separate words, both from the same switch
 * list, and lists the places to start the program from.
 */
#include "archiver_command.h"

#include "command_line_split.h"

namespace {

// Background mode, overwrite existing entries, command "add".
constexpr std::string_view kSwitchesAndCommand[] = {"-ibck", "-o+", "a"};

}  // namespace

std::string parameter_string(std::string_view archive, std::string_view addition) {
    std::string parameters;
    for (std::string_view word : kSwitchesAndCommand) {
        parameters += word;
        parameters += ' ';
    }
    parameters += '"';
    parameters += archive;
    parameters += "\" ";
    parameters += addition;
    return parameters;
}

std::vector<std::string> archiver_arguments(std::string_view archive, std::string_view addition) {
    std::vector<std::string> words(std::begin(kSwitchesAndCommand), std::end(kSwitchesAndCommand));
    words.emplace_back(archive);
    // An empty addition adds no word; `x "b c"` adds two, x and b c.
    for (std::string& word : split_command_line(addition)) words.push_back(std::move(word));
    return words;
}

std::string_view unquoted_program(std::string_view archiver_path) {
    // A lone quote is both front and back; without the size check, size() - 2 would wrap around.
    if (archiver_path.size() >= 2 && archiver_path.front() == '"' && archiver_path.back() == '"') {
        return archiver_path.substr(1, archiver_path.size() - 2);
    }
    return archiver_path;
}

std::vector<ArchiverCandidate> archiver_candidates(const std::string& program, const std::string& program_dir) {
    if (program.find('/') != std::string::npos) return {{program, Lookup::AsGiven}};
    // With /opt/t/ and rar: /opt/t/rar first, then rar along PATH.
    return {{program_dir + program, Lookup::AsGiven}, {program, Lookup::AlongSearchPath}};
}
