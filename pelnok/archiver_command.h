// The archiver's command line: its switches, its command, the archive and
// what is to be added to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// -ibck -o+ a "<archive>" <addition>: the switches (in the background,
// overwriting entries of the same name) and the command (add), the archive in
// double quotes, then the addition exactly as given (empty when absent).
std::string parameter_string(std::string_view archive, std::string_view addition);

// The same command line as separate words, for hosts that start programs
// with an argument vector: the archive is always exactly one word, whatever
// it holds, and the addition splits into words the way the archiver reads the
// tail of the parameter string.
std::vector<std::string> archiver_arguments(std::string_view archive, std::string_view addition);

// The archiver's path with one enclosing pair of double quotes removed.
std::string_view unquoted_program(std::string_view archiver_path);

// How a place to start the archiver from is taken.
enum class Lookup {
    AsGiven,          // the path itself
    AlongSearchPath,  // a bare name, looked for along PATH
};

struct ArchiverCandidate {
    std::string path;
    Lookup lookup;
};

// Where a host that starts programs by path looks for the archiver `program`
// (unquoted), in order, as the Windows shell does with the tool's directory
// as the working directory: a path with a directory as it is; a bare name
// beside the tool (in `program_dir`, which ends in a delimiter) first, then
// along the search path.
std::vector<ArchiverCandidate> archiver_candidates(const std::string& program, const std::string& program_dir);
