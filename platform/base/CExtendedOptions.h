// CExtendedOptions: named options that travel with one item of a job (the
// properties of a restored item during a synthetic full, for example).
//
// An option has a name and either an integer or a text value. Setting a name
// that is already present replaces its value (and its kind). Names are kept
// in byte order, so walks and the text form are deterministic.
//
// Thread contract: REQUIRES external synchronization; an object is a plain
// value (copyable).
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CExtendedOptions {
 public:
  struct Value {
    bool isText = false;
    int64_t number = 0;  // when !isText
    std::string text;    // when isText
  };

  void setOption(const std::string& name, int64_t value);
  void setOption(const std::string& name, const std::string& value);
  void setOption(const std::string& name, const char* value) {
    setOption(name, std::string(value));
  }

  bool hasOption(const std::string& name) const { return m_options.count(name) != 0; }
  // The integer of an integer option; false (and `value` untouched) for an
  // absent or text option.
  bool getOption(const std::string& name, int64_t& value) const;
  // The text of a text option; false (and `value` untouched) otherwise.
  bool getOption(const std::string& name, std::string& value) const;
  bool removeOption(const std::string& name) { return m_options.erase(name) != 0; }

  size_t size() const { return m_options.size(); }
  bool empty() const { return m_options.empty(); }
  void clear() { m_options.clear(); }
  const std::map<std::string, Value>& options() const { return m_options; }

 private:
  std::map<std::string, Value> m_options;
};
