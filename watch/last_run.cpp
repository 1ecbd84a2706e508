/*
 * Keeps one time as decimal text in a small file. record_run() writes a second file beside it and
 * renames that over the record, so last_run() finds either the old record or the new one, not a
 * half-written one. Both succeed without doing anything when the directory is empty.
 */
#include "last_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "posix_kit.h"
#include "watch_rules.h"

namespace {

constexpr char kRecord[] = "/last-run";
constexpr char kNewRecord[] = "/last-run.new";

}  // namespace

bool last_run(const std::string& directory, std::optional<std::time_t>* when, std::string* err) {
    when->reset();
    if (directory.empty()) return true;
    const std::string path = directory + kRecord;
    const Fd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return true;
        *err = system_error("cannot read " + path);
        return false;
    }
    // Room for what record_run() writes: a 64-bit number takes at most 20 characters, and the
    // newline one more.
    char text[32];
    const ssize_t got = again_if_interrupted([&] { return read(file.get(), text, sizeof text); });
    if (got < 0) {
        *err = system_error("cannot read " + path);
        return false;
    }
    *when = time_from_record(std::string_view(text, static_cast<std::size_t>(got)));
    if (!*when) {
        *err = path + " records no time";
        return false;
    }
    return true;
}

bool record_run(const std::string& directory, std::time_t now, std::string* err) {
    if (directory.empty()) return true;
    const std::string path = directory + kRecord;
    const std::string next = directory + kNewRecord;
    const std::string text = std::to_string(now) + "\n";
    const Fd file(open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    // The order matters: the data reaches the disk before the rename makes it the record, and a
    // failure at any step leaves the old record in place.
    if (!file.valid() || !write_all(file.get(), text) || fsync(file.get()) != 0 ||
        rename(next.c_str(), path.c_str()) != 0) {
        *err = system_error("cannot record in " + path + " when the watcher ran");
        return false;
    }
    return true;
}
