// A deliberately literal model of the configuration format, kept beside the
// fuzzer to check the tool's one-pass lookup against: the file is loaded into
// an ordered list of sections with their entry lines, then looked up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reference {

struct Section {
    std::string name;
    std::vector<std::string> lines;  // "key=value" for key lines, else the line
};

std::vector<Section> load(std::string_view text);

std::string read_string(const std::vector<Section>& sections, std::string_view section, std::string_view key,
                        std::string_view fallback);

}  // namespace reference
