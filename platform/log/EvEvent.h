// EvEvent: an event of the product's event log, with its list of arguments.
//
// An argument is added with a type number that says how to read the data
// pointer: kArgText (11) is a NUL-terminated text, copied at once. Other
// types are refused (false, nothing added): the platform knows how to copy
// no other kind of data. operator<< adds a text argument and returns the
// event, for chaining; a null text is refused as above.
//
// Job-manager clients are events (JXJobClient), so that the arguments of a
// pending cause are added to the client before the cause is set.
//
// Thread contract: an object REQUIRES external synchronization.
#pragma once

#include <string>
#include <vector>

class EvEvent {
 public:
  static constexpr int kArgText = 11;

  struct Argument {
    int type = 0;
    std::string text;
  };

  EvEvent() = default;
  virtual ~EvEvent() = default;
  EvEvent(const EvEvent&) = default;
  EvEvent& operator=(const EvEvent&) = default;

  bool addArgument(const void* data, int type);
  EvEvent& operator<<(const char* text) {
    (void)addArgument(text, kArgText);  // a null text adds nothing; the chain goes on
    return *this;
  }

  const std::vector<Argument>& getArguments() const { return m_arguments; }
  void clearArguments() { m_arguments.clear(); }

 private:
  std::vector<Argument> m_arguments;
};
