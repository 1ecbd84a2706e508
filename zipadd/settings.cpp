/*
 * Turns environment variables into typed settings. A missing string variable reads as empty, and a
 * missing or unusable number gives the caller's default rather than an error.
 */
#include "settings.h"

#include <unistd.h>

#include <cstdlib>

#include "archive_update.h"
#include "confinement_rules.h"

namespace {

constexpr std::chrono::seconds kMostSeconds{7 * 24 * 3600};

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::chrono::seconds seconds_setting(const char* setting, std::chrono::seconds fallback, std::chrono::seconds most) {
    // The minus sign is refused here because strtoull wraps negatives round:
    // "-18446744073709551615" would come out as 1.
    if (setting == nullptr || *setting == '\0' || setting[0] == '-') return fallback;
    char* end = nullptr;
    const unsigned long long seconds = std::strtoull(setting, &end, 10);
    // "90s" stops at the "s" and falls back; a number too long for 64 bits comes back as the
    // largest one, which is above `most`.
    if (*end != '\0' || seconds > static_cast<unsigned long long>(most.count())) return fallback;
    return std::chrono::seconds(seconds);
}

std::chrono::seconds lock_wait_setting() {
    // Zero is kept here, unlike in rar_settings().
    return seconds_setting(std::getenv("ZIPADD_LOCK_WAIT"), kDefaultLockWait, std::chrono::hours(24));
}

RarSettings rar_settings() {
    RarSettings settings;
    settings.named = variable("ZIPADD_RAR");
    settings.search_path = variable("PATH");
    settings.user = variable("ZIPADD_RAR_USER");
    if (settings.user.empty()) settings.user = kArchiverUser;
    settings.time_limit = seconds_setting(std::getenv("ZIPADD_RAR_TIME_LIMIT"), kDefaultArchiverTime, kMostSeconds);
    // A zero limit would refuse every archive: it means the default too.
    if (settings.time_limit.count() == 0) settings.time_limit = kDefaultArchiverTime;
    for (char** entry = environ; *entry != nullptr; ++entry) settings.environment.emplace_back(*entry);
    return settings;
}
