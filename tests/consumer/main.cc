// Reads a property through the installed library with a private platform root.
#include <stdlib.h>

#include <cstdio>

#include "Utils/ConfigLoader.h"
#include "platform/base/PlatformRoot.h"

int main() {
  char root[] = "/tmp/idxconsumer.XXXXXX";
  if (::mkdtemp(root) == nullptr) return 1;
  PlatformRoot::SetForTesting(root);
  I2::Utils::ConfigLoader loader;
  int value = 0;
  const CZoError error = loader.GetProperty(CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT, "", value);
  if (error.IsError() || value != 300) {
    std::fprintf(stderr, "unexpected: %s %d\n", error.AsString().c_str(), value);
    return 1;
  }
  std::printf("consumer ok\n");
  return 0;
}
