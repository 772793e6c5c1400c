// JXPlatformInfo: the machine's settings store.
//
// Values live in settings.db under the platform root (SQLite, WAL mode), in
// the table settings(section, name, value). A section name loses one leading
// '~', so "~Indexing" and "Indexing" are one section; section names may hold
// backslashes ("~Machines\client1"). Values are stored as text; a number read
// parses base 10.
//
// Every read asks the database, so a value written by one process is seen by
// every other process at its next read. A read returns non-zero only when the
// value exists and was written to the out-parameter; otherwise the
// out-parameter is left untouched. A write returns non-zero when stored.
//
// The reads cannot say why they found nothing, so the object keeps the status
// of its last call (GetLastError): success when the value was stored or
// simply absent, error 22 when a stored value is not a number of the asked
// kind, the database's error when the store cannot be opened or read.
//
// Client host names come from the same store (see getClientHostName).
//
// Thread contract: an object is used by one thread at a time; any number of
// objects in any number of threads and processes may share the store. Each
// thread keeps one connection with prepared statements.
#pragma once

#include <list>
#include <string>

#include "platform/base/CZoError.h"

class JXPlatformInfo {
 public:
  JXPlatformInfo() = default;

  // Text operations (plain section names).
  int getString(const char* section, const char* name, std::string* value);
  int setString(const char* section, const char* name, const char* value, int length);

  // Register-style and number operations (section names with a leading '~').
  int getRegInt(const char* section, const char* name, int* value);
  int setRegInt(const char* section, const char* name, int value);
  int setRegString(const char* section, const char* name, const char* value);
  int getNumber(const char* section, const char* name, unsigned long* value);
  int setNumber(const char* section, const char* name, unsigned long value);
  // Removes the value; non-zero when the store could be written (also when
  // there was nothing to remove).
  int delRegField(const char* section, const char* name);

  // A client's host name: "hostName" in the section "~Machines\<client>".
  // Non-zero when known and it fits the buffer (it is never cut short).
  int getClientHostName(const char* client, char* buffer, int size);
  // The same, mangled with the client name (MangleHostName, numbers 0 and 0).
  int getClientHostNameMangled(const char* client, char* buffer, int size);
  bool getClientHostNameMangled(const char* client, std::string& mangled);

  // The central server's host name ("centralServerHost" in "~Platform", the
  // value JXPI_PlatformBase::getKorvanerHostName gives). Non-zero when known
  // and it fits the buffer (it is never cut short).
  int findKorvanerHostName(char* buffer, int size);
  // Machine identity (JXMachineInfo.cc), all from "~Platform":
  //   physicalMachine    this machine's client name; absent: the focus client
  //   installedPackages  the installed package numbers, comma-separated
  //   loopbackHostName   the local machine's loopback host name; absent:
  //                      "localhost"
  // The machine's client name; "" when neither value is known.
  std::string getPhysicalMachine();
  // Points the object at a focus (a client name); "" is the machine's own.
  void setFocus(const std::string& focus) { m_focus = focus; }
  // 1 with `packages` replaced when the list is stored and every entry is a
  // number; otherwise 0 and `packages` untouched.
  int GetListOfInstalledPackages(std::list<int>& packages);
  std::string getLoopbackHostName();
  // Non-zero when `client` is an active cluster-group client: one entry of
  // the comma-separated list "activeClusterGroupClients" in "~Platform"
  // (exact text; absent list: none is).
  int isClusterGroupClientActive(const char* client);

  // The status of the last call on this object.
  const CZoError& GetLastError() const { return m_lastError; }

 private:
  // Reads the raw text; sets *found. The error is the store's.
  CZoError ReadText(const char* section, const char* name, std::string* text, bool* found);
  CZoError WriteText(const char* section, const char* name, const std::string& text);

  CZoError m_lastError;
  std::string m_focus;
};
