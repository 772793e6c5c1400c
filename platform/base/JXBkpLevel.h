// JXBkpLevel: the platform's backup level of a job.
// Thread contract: a plain value type.
#pragma once

// A job's backup level, as the job manager numbers it (1, 2, 4, 64, ...).
// The enumeration has a fixed underlying type, so every number a caller casts
// is a valid value; code that maps levels passes unknown ones over.
enum JXBkpLevel : int {};
