// Machine information: the JXPI_* getters.
//
// Every answer comes from the settings store, under this layout:
//
//   section "~Platform"
//     homeDirectory        the product's home directory
//     baseHomeDirectory    the product's base home directory
//     tempDirectory        the product's temporary directory; when absent,
//                          tmp/ under the platform root (created 0700)
//     centralServerHost    the central server's host name
//     centralServerPort    its stored-procedure port (see App_ExecuteSP)
//     tesselId             the machine's Tessel id (absent: 0)
//     focusClient          the focus client's name
//     jxdPort              the local service launcher's port (absent: 0)
//   section "~Machines\<client>"
//     INDEXCACHE           the client's index cache directory
//     INDEXLOGSCACHE       the client's separate logs cache directory
//     indexingCredentialsFile
//                          a file holding the indexing user on its first
//                          line and the password on its second; it must be a
//                          regular file of ours readable by nobody else, or
//                          it is refused. Without it there is no user.
//
// An unknown value is absent (null, false or empty), never made up; the one
// exception is the temporary directory, which the platform owns. An empty or
// null client name means the focus client. The password is never logged and
// its buffers are wiped.
//
// Pointers returned by the const char* getters belong to the object and stay
// valid until the next call of the same getter on it.
//
// Thread contract: an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

class JXPI_Base {
 public:
  JXPI_Base() = default;
  virtual ~JXPI_Base() = default;

  const char* getHomeDirectory();
  const char* getOrvexTempDirectory();

 protected:
  // The value of `name` in "~Platform", or false.
  static bool PlatformValue(const char* name, std::string* value);

 private:
  std::string m_home;
  std::string m_temp;
};

class JXPI_PlatformBase : public JXPI_Base {
 public:
  const char* getBaseHomeDirectory();
  const char* getKorvanerHostName();

 private:
  std::string m_baseHome;
  std::string m_korvanerHost;
};

class JXPI_MediaAgent : public JXPI_PlatformBase {
 public:
  // Null when the client has no index cache directory.
  const char* getIndexCacheDirectory(const char* client);
  // The client's logs cache directory; a client without a separate one keeps
  // its logs in its index cache directory. False (and `directory` untouched)
  // when neither is known.
  bool getIndexLogsCacheDirectory(const char* client, std::string& directory);
  // 0 when stored.
  int setIndexLogsCacheDirectory(const char* client, const char* directory);
  // 0 on success; an empty buffer means no user.
  int getIndexingUserName(const char* client, char* buffer, int size);
  int getIndexingUserPwd(const char* client, char* buffer, int size);
  // The central server's host name into `buffer`; false when unknown.
  bool getKorvaneHostName(char* buffer, int size);

 private:
  std::string m_indexCache;
};

class JXPI_Focus {
 public:
  // The focus client's name; null when none is configured.
  static const char* getFocusClientName(bool refresh);
  // The same as a string; "" when none is configured (JXMachineInfo.cc).
  static std::string getFocus();
  // The platform's crash hook. It logs the reason at level -1 and returns:
  // this layer never ends a process on a library's request.
  static void doCrashThisProcess(bool crash, const char* reason);
};

class JXPI_Korvaner {
 public:
  // 0 when the machine has none.
  uint64_t getTesselId();
};

class JXPI_Session {
 public:
  JXPI_Session(int instance, int flags) : m_instance(instance), m_flags(flags) {}
  // The local launcher's port; 0 when not configured.
  unsigned long getJXDPort();

 private:
  int m_instance;
  int m_flags;
};

namespace JXPI {
// The section of a client's machine settings: "~Machines\<client>".
std::string MachineSection(const char* client);
}  // namespace JXPI
