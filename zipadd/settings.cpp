/*
 * Turns environment variables into one UpdateSettings: update_settings() reads the update's own
 * and has rar_settings() fill in the archiver's. For the text settings, a variable set to nothing
 * counts as unset.
 */
#include "settings.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "confinement_rules.h"
#include "seconds_setting.h"

namespace {

constexpr std::chrono::seconds kMostSeconds{7 * 24 * 3600};

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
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

}  // namespace

UpdateSettings update_settings() {
    UpdateSettings settings;
    settings.lock_wait = seconds_setting(std::getenv("ZIPADD_LOCK_WAIT"), kDefaultLockWait, std::chrono::hours(24));
    // "/srv/up//" becomes "/srv/up", and "/" becomes "", which still sets a tree (the root); an
    // unset or empty variable leaves the optional without a value.
    if (std::string tree = variable("ZIPADD_TREE"); !tree.empty()) {
        while (!tree.empty() && tree.back() == '/') tree.pop_back();
        settings.tree = std::move(tree);
    }
    // Only the exact text "no" turns this off: unset, empty or "NO" leaves it on.
    settings.create = variable("ZIPADD_CREATE") != "no";
    settings.rar = rar_settings();
    return settings;
}
