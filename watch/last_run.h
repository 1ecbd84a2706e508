// When the watcher last ran, kept in its state directory (systemd's
// StateDirectory=, named by STATE_DIRECTORY), so that a start after a stop
// (an upgrade, a restart, a crash) hands on the uploads that ended while
// nothing watched. The legal sequence: `last_run` once at start, then
// `record_run` now and then while it runs, and once as it stops.
#pragma once

#include <ctime>
#include <optional>
#include <string>

// The time `directory` records; none where it records none (a first start)
// or `directory` is empty. Returns false with `err` set when the record
// cannot be read.
bool last_run(const std::string& directory, std::optional<std::time_t>* when, std::string* err);

// Records `now` in `directory`, replacing the record whole. Returns false
// with `err` set when it cannot.
bool record_run(const std::string& directory, std::time_t now, std::string* err);
