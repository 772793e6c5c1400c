#include "platform/base/ZoObjectGuid.h"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace {

// The namespace of object GUIDs; fixed forever, as GUIDs already stored
// depend on it.
constexpr boost::uuids::uuid kObjectGuidNamespace = {{0x6b, 0x2e, 0x91, 0x0c, 0x4f, 0x53, 0x4a,
                                                      0x1d, 0x9e, 0x27, 0x3c, 0x58, 0xa1, 0x40,
                                                      0xd6, 0x7f}};

}  // namespace

int GetObjectGuid(const std::string& path, bool caseInsensitive, char separator,
                  std::string& guid) {
  (void)separator;  // already part of the path's text
  std::string text = path;
  if (caseInsensitive) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  boost::uuids::name_generator_sha1 generator(kObjectGuidNamespace);
  guid = boost::uuids::to_string(generator(text.data(), text.size()));
  return 0;
}
