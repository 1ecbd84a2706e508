#include "seconds_setting.h"

#include <cstdlib>

std::chrono::seconds seconds_setting(const char* setting, std::chrono::seconds fallback, std::chrono::seconds most) {
    if (setting == nullptr || *setting == '\0' || setting[0] == '-') return fallback;
    char* end = nullptr;
    const unsigned long long seconds = std::strtoull(setting, &end, 10);
    if (*end != '\0' || seconds > static_cast<unsigned long long>(most.count())) return fallback;
    return std::chrono::seconds(seconds);
}
