// The set-up every web benchmark shares: a fresh platform root under /tmp,
// logging off, and the settings store pointing at the built HTTP module.
// Thread contract: call once, before any benchmark runs.
#pragma once

#include <stdlib.h>

#include <string>

#include "platform/base/PlatformRoot.h"
#include "platform/log/EvDebug.h"
#include "platform/settings/JXPlatformInfo.h"

// `name` is the directory's prefix; the directory made is returned, and the
// caller removes it.
inline std::string MakeWebBenchRoot(const std::string& name) {
  std::string pattern = "/tmp/" + name + ".XXXXXX";
  const char* made = ::mkdtemp(&pattern[0]);
  const std::string root = made != nullptr ? made : "";
  PlatformRoot::SetForTesting(root + "/platform");
  EvDebug::setDebugLevel(0);
  JXPlatformInfo store;
  const std::string modules = IDX_BENCH_MODULE_DIR;
  store.setString("~Platform", "baseHomeDirectory", modules.c_str(),
                  static_cast<int>(modules.size()));
  return root;
}
