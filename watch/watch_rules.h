// What pelnok-watch acts on: plain functions over names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Whether a file of this name is an upload to hand to the hook: one that
// pelnok acts on (".zip" or ".rar", in any letter case).
bool upload_name(std::string_view name);

// Which ends of an upload run the hook, as PELNOK_WATCH_UPLOADS says: unset,
// empty or "all", a file closed after writing and a file renamed; "renamed",
// only a file renamed (for a server whose own hook runs after each write,
// such as pure-ftpd's upload script). False for any other value.
bool uploads_setting(const char* value, bool* renamed_only);

// The directory where the watcher records when it ran: the first of those
// systemd's STATE_DIRECTORY names (a list separated by ':'), or none.
std::string state_directory(const char* value);

// The time a record of the watcher's last run holds (decimal seconds, a line
// end after them); none for any other text.
std::optional<std::time_t> time_from_record(std::string_view text);

// Whether a directory of this name is watched: all but zipadd's working
// directories, in which it writes the new archive before renaming it into
// place (that rename must not start another addition).
bool watched_directory_name(std::string_view name);

// The longest path of a watched directory. Deeper directories are not
// watched: an upload's path must fit in one argument of the hook's command
// line (the kernel takes 128 KiB) with room to spare.
inline constexpr std::size_t kMostDirectoryPath = std::size_t{32} * 1024;

// `path` as a log line shows it: whole when short, else its start and its
// end, so that the system log takes the line.
std::string shortened(std::string_view path);

// Whether the command line `command_line` (its words each ended by a NUL,
// as /proc shows them) has `word` as one of its words.
bool has_word(std::string_view command_line, std::string_view word);

// Whether a file whose last write was at `modified` may be an upload whose
// end was missed since `since` (a lost event, a directory not watchable
// then). A file's time counts in whole seconds, and the kernel may queue an
// event a moment after the time it gives: two seconds of margin.
bool written_since(std::time_t modified, std::time_t since);

// The time a record of the watcher's run names, at `now` on the wall clock:
// every upload that ended before it has been handed to the hook, so that a
// start after a stop hands on the rest. An upload still waiting its turn,
// for `waited_ms` at most, ended before `now`; an end not yet read from the
// kernel came after `last_empty`, when its queue was last seen empty.
std::time_t handed_on_before(std::time_t now, std::optional<std::int64_t> waited_ms, std::time_t last_empty);
