/*
 * Answers whether an application type protects a file system, using the isFileSystem number in
 * ~AppTypes\<type>.
 */
#include "platform/settings/JXAppTypes.h"

#include <string>

#include "platform/settings/JXPlatformInfo.h"

bool isFileSystemAppType(unsigned long appType) {
  const std::string section = "~AppTypes\\" + std::to_string(appType);
  JXPlatformInfo info;
  int value = 0;
  if (info.getRegInt(section.c_str(), "isFileSystem", &value) == 0) return false;
  return value != 0;
}
