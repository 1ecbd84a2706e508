// What went wrong in a step of zipadd's that can fail. Every such step of
// the system layer returns one, and it cannot be dropped unread: none (the
// default) when all went well, else the reason, in words for the operator.
// Data is never a Problem, and a Problem never data: a step that reads
// bytes hands them back through a parameter of its own.
//   if (Problem problem = writer.flush()) return problem;
// The decisions, which are tested by the words they give, answer with the
// reason as text (empty when there is none), which becomes a Problem where
// the system layer asks them.
#pragma once

#include <string>
#include <utility>

class [[nodiscard]] Problem {
public:
    Problem() = default;
    // A reason, from system_error() or in words of its own. Not explicit:
    // `return system_error("cannot ...");` reads as what it is.
    Problem(std::string reason) : reason_(std::move(reason)) {}
    Problem(const char* reason) : reason_(reason) {}

    // Whether something went wrong.
    explicit operator bool() const { return !reason_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};
