// The platform root: the one directory that holds everything the platform
// layer keeps on a machine.
//
//   $IDX_PLATFORM_ROOT (default $HOME/.idxplatform), created 0700:
//     settings.db   the settings store and entity store
//     logs/         the debug log, one file per process name
//     locks/        the files behind named mutexes
//     tmp/          the product's temporary directory, unless the store names another
//
// The root is read from the environment once, at first use. Tests give each
// test its own root with SetForTesting; every cached handle of the platform
// (settings connections, the log file) notices the change through
// Generation() and reopens under the new root.
//
// Thread contract: safe for concurrent access; SetForTesting must not race
// with platform calls that are in flight.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"

namespace PlatformRoot {

// The root directory, without a trailing '/'.
std::string Get();
// Creates the root (0700) when it does not exist.
CZoError Ensure();
// Root joined with a relative name ("settings.db", "logs", ...).
std::string PathOf(const char* name);
// Changes the root for this process; bumps the generation.
void SetForTesting(const std::string& root);
// Incremented whenever the root changes.
uint64_t Generation();

}  // namespace PlatformRoot
