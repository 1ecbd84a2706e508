// Holds up every process that reads one file until the test lets it go
// (fanotify permission events): a certain point at which to change things
// under a running zipadd, instead of a race window hoped for.
#pragma once

#include <deque>
#include <functional>
#include <string>

class ReadGate {
public:
    // Gates reads of `path`. The test itself must not read that file while
    // the gate stands: it would hold itself up.
    explicit ReadGate(const std::string& path);
    ~ReadGate();  // lets everything go
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    // Empty when the gate stands; else why this system cannot make one.
    const std::string& unavailable() const { return unavailable_; }
    // Waits for a held-up read, up to a bound that only a hang reaches, or
    // until `stop` holds; returns the reader's process ID, or -1.
    int wait(const std::function<bool()>& stop = [] { return false; });
    // Lets the read that wait() returned go on.
    void let_go();
    // Takes the gate down: every read goes on from now.
    void open();

private:
    int group_ = -1;
    std::deque<int> held_;  // descriptors of held-up reads, oldest first
    std::deque<int> readers_;
    std::string unavailable_;
};
