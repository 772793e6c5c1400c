// Helpers for tests that need a process of their own: one whose mounts,
// ids or limits must not reach the test runner.
//
// Thread contract: fork from a test thread while no other thread of the
// test runs.
#pragma once

#include <functional>
#include <string>

namespace idxtest {

// Runs `body` in a forked child and gives back what it returned: empty for
// success, "skip: <why>" when the child could not set up what the test
// needs, else what went wrong. Assertions cannot cross the fork; this text
// does. A child that ends otherwise (a signal, an exit of its own) adds its
// status to the text.
std::string InChild(const std::function<std::string()>& body);

// InChild, with `body` run as pid 1 of a pid namespace of its own (within
// a user namespace of its own unless the test runs as root), as the main
// process of a container runs: every process of that name has the same pid.
std::string InChildAsPidOne(const std::function<std::string()>& body);

// Whether InChild's answer says the test cannot run here, and why.
bool SaysSkip(const std::string& said);

// Gives the calling (child) process a mount namespace of its own, within a
// user namespace of its own unless it is root, whose mounts reach no other
// process; its user and group ids stay what they were. Empty, or why not.
std::string OwnMountNamespace();

}  // namespace idxtest
