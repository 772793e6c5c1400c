// App::IdxDbEngineType: the index engine type of a database and of the index
// server process that serves it.
// Thread contract: a plain value type.
#pragma once

namespace App {

// The value 2 selects the Lucene layout of directories and index-server
// processes; every other value the default layout. The type has a fixed
// underlying type so that any number read from a command line or a record is
// a valid value.
enum IdxDbEngineType : int {
  IDX_DB_ENGINE_LUCENE = 2,
};

}  // namespace App
