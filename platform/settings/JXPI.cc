/*
 * Answers machine questions from the settings store: ~Platform values for the product as a whole
 * and ~Machines\<client> values per client, where an empty or null client means the focus client.
 * Getters that return const char* keep the answer in a member string, so the pointer lives until
 * that member is next assigned. Indexing credentials come from a separate file whose path is
 * stored per client; ReadCredentials checks the opened file's owner, mode and size before reading
 * it, and the password and file text are wiped after use.
 */
#include "platform/settings/JXPI.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/PlatformRoot.h"
#include "platform/base/ZoCBuffer.h"
#include "platform/file/ZoFileSys.h"
#include "platform/log/EvDebug.h"
#include "platform/settings/JXPlatformInfo.h"

namespace {

constexpr size_t kMaxCredentialsBytes = 4096;

// True only when the store holds the value; a read error and an absent value both give false.
bool StoreValue(const std::string& section, const char* name, std::string* value) {
  JXPlatformInfo store;
  return store.getString(section.c_str(), name, value) != 0;
}

// The client a call is about: the given one, else the focus client.
std::string ClientOrFocus(const char* client) {
  if (client != nullptr && *client != '\0') return client;
  const char* focus = JXPI_Focus::getFocusClientName(false);
  return focus ? focus : "";
}

// Writes through a volatile pointer so the zeroing is not dropped as a dead store before clear().
void Wipe(std::string& secret) {
  volatile char* p = secret.empty() ? nullptr : &secret[0];
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

// Reads the user (line 1) and password (line 2) of a client. 0 and empty
// strings when no credentials file is configured; -1 when one is configured
// but cannot be trusted or read.
int ReadCredentials(const char* client, std::string* user, std::string* password) {
  user->clear();
  password->clear();
  const std::string name = ClientOrFocus(client);
  if (name.empty()) return 0;
  std::string path;
  if (!StoreValue(JXPI::MachineSection(name.c_str()), "indexingCredentialsFile", &path) ||
      path.empty()) {
    return 0;
  }
  // O_NOFOLLOW refuses a symbolic link as the last path element. The checks below use fstat on
  // this descriptor, so they apply to the file actually read.
  const int fd = ZoFileSys::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) {
    EvDebug().Error("JXPI_MediaAgent", "Cannot open the indexing credentials file [%s]: %s",
                    path.c_str(), std::strerror(errno));
    return -1;
  }
  struct stat info;
  // The file is refused unless it is a regular file owned by the effective user, has no group or
  // other permission bits and holds at most 4096 bytes. For example, mode 0640 fails because 0640
  // & 077 is 040.
  if (ZoFileSys::Fstat(fd, &info, path.c_str()) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ZoFileSys::EffectiveUserId() || (info.st_mode & 077) != 0 ||
      info.st_size > static_cast<off_t>(kMaxCredentialsBytes)) {
    (void)ZoFileSys::Close(fd, path.c_str());  // only read from
    EvDebug().Error("JXPI_MediaAgent",
                    "Refusing the indexing credentials file [%s]: it must be a regular file "
                    "of this user, readable by nobody else",
                    path.c_str());
    return -1;
  }
  std::string content(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ZoFileSys::Read(fd, &content[done], content.size() - done, path.c_str());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A read that fails part-way must not pass for a shorter file: the
      // user would be cut short or the password taken as empty.
      const int code = errno;
      (void)ZoFileSys::Close(fd, path.c_str());  // only read from
      Wipe(content);
      EvDebug().Error("JXPI_MediaAgent", "Cannot read the indexing credentials file [%s]: %s",
                      path.c_str(), std::strerror(code));
      return -1;
    }
    // End of file came before st_size bytes, so the file shrank after fstat; content is cut to
    // what was read.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  (void)ZoFileSys::Close(fd, path.c_str());  // only read from
  content.resize(done);
  // The user is the text up to the first newline and the password the text between the first and
  // second newline. For example, "u1\npw\n" gives "u1" and "pw", and text with no newline gives an
  // empty password.
  const size_t firstEnd = content.find('\n');
  *user = content.substr(0, firstEnd);
  if (firstEnd != std::string::npos) {
    const size_t secondEnd = content.find('\n', firstEnd + 1);
    *password =
        content.substr(firstEnd + 1, secondEnd == std::string::npos ? std::string::npos
                                                                    : secondEnd - firstEnd - 1);
  }
  Wipe(content);
  return 0;
}

}  // namespace

namespace JXPI {

std::string MachineSection(const char* client) {
  return std::string("~Machines\\") + (client ? client : "");
}

}  // namespace JXPI

// An empty stored value counts as absent, and value is assigned only on success.
bool JXPI_Base::PlatformValue(const char* name, std::string* value) {
  std::string found;
  if (!StoreValue("~Platform", name, &found) || found.empty()) return false;
  *value = std::move(found);
  return true;
}

const char* JXPI_Base::getHomeDirectory() {
  return PlatformValue("homeDirectory", &m_home) ? m_home.c_str() : nullptr;
}

// Falls back to tmp under the platform root. An existing directory is accepted as it is, and
// m_temp keeps the path even when creation fails.
const char* JXPI_Base::getOrvexTempDirectory() {
  if (PlatformValue("tempDirectory", &m_temp)) return m_temp.c_str();
  if (PlatformRoot::Ensure().IsError()) return nullptr;
  m_temp = PlatformRoot::PathOf("tmp");
  if (ZoFileSys::Mkdir(m_temp.c_str(), 0700) != 0 && errno != EEXIST) return nullptr;
  return m_temp.c_str();
}

const char* JXPI_PlatformBase::getBaseHomeDirectory() {
  return PlatformValue("baseHomeDirectory", &m_baseHome) ? m_baseHome.c_str() : nullptr;
}

const char* JXPI_PlatformBase::getKorvanerHostName() {
  return PlatformValue("centralServerHost", &m_korvanerHost) ? m_korvanerHost.c_str() : nullptr;
}

const char* JXPI_MediaAgent::getIndexCacheDirectory(const char* client) {
  const std::string name = ClientOrFocus(client);
  if (name.empty()) return nullptr;
  std::string value;
  if (!StoreValue(JXPI::MachineSection(name.c_str()), "INDEXCACHE", &value) || value.empty()) {
    return nullptr;
  }
  m_indexCache = std::move(value);
  return m_indexCache.c_str();
}

// The fallback calls getIndexCacheDirectory, which reassigns m_indexCache, so a pointer from an
// earlier getIndexCacheDirectory call may no longer be valid afterwards.
bool JXPI_MediaAgent::getIndexLogsCacheDirectory(const char* client, std::string& directory) {
  const std::string name = ClientOrFocus(client);
  if (name.empty()) return false;
  std::string value;
  if (StoreValue(JXPI::MachineSection(name.c_str()), "INDEXLOGSCACHE", &value) && !value.empty()) {
    directory = std::move(value);
    return true;
  }
  const char* indexCache = getIndexCacheDirectory(name.c_str());
  if (indexCache == nullptr) return false;
  directory = indexCache;
  return true;
}

int JXPI_MediaAgent::setIndexLogsCacheDirectory(const char* client, const char* directory) {
  const std::string name = ClientOrFocus(client);
  if (name.empty() || directory == nullptr) return -1;
  JXPlatformInfo store;
  return store.setRegString(JXPI::MachineSection(name.c_str()).c_str(), "INDEXLOGSCACHE", directory)
             ? 0
             : -1;
}

int JXPI_MediaAgent::getIndexingUserName(const char* client, char* buffer, int size) {
  std::string user;
  std::string password;
  const int rc = ReadCredentials(client, &user, &password);
  // The password is read along with the user and wiped at once, since only the user is wanted.
  Wipe(password);
  if (rc != 0) return rc;
  return ZoCopyToBuffer(user, buffer, size) ? 0 : -1;
}

int JXPI_MediaAgent::getIndexingUserPwd(const char* client, char* buffer, int size) {
  std::string user;
  std::string password;
  const int rc = ReadCredentials(client, &user, &password);
  // Copied before wiping, and wiped on every path, so the password leaves this call only through
  // buffer.
  const bool copied = rc == 0 && ZoCopyToBuffer(password, buffer, size);
  Wipe(password);
  if (rc != 0) return rc;
  return copied ? 0 : -1;
}

bool JXPI_MediaAgent::getKorvaneHostName(char* buffer, int size) {
  const char* host = getKorvanerHostName();
  return host != nullptr && ZoCopyToBuffer(host, buffer, size);
}

// The thread_local string is replaced only on success, so a null return leaves this thread's
// earlier pointer unchanged.
const char* JXPI_Focus::getFocusClientName(bool /*refresh*/) {
  // One name per thread: the pointer stays valid until this thread asks again.
  thread_local std::string focus;
  std::string value;
  if (!StoreValue("~Platform", "focusClient", &value) || value.empty()) return nullptr;
  focus = std::move(value);
  return focus.c_str();
}

void JXPI_Focus::doCrashThisProcess(bool /*crash*/, const char* reason) {
  EvDebug().Error("JXPI_Focus", "Crash requested: %s", reason ? reason : "");
}

// An absent value and a value that is not an unsigned number both give 0.
uint64_t JXPI_Korvaner::getTesselId() {
  JXPlatformInfo store;
  unsigned long id = 0;
  return store.getNumber("~Platform", "tesselId", &id) ? id : 0;
}

unsigned long JXPI_Session::getJXDPort() {
  (void)m_instance;  // one launcher per machine here; the instance picks none
  (void)m_flags;
  JXPlatformInfo store;
  unsigned long port = 0;
  return store.getNumber("~Platform", "jxdPort", &port) ? port : 0;
}
