// ComponentLookup: the adapter that stores properties of a job's components
// (for example the list of archive files an index restore must recall).
//
// This machine's form keeps each property in the settings store, section
// "~ComponentProps\<component type>\<job id>", under the property id in
// decimal, as text: a later call for the same component and property
// replaces the value. Every call is also recorded in a process-wide list that
// tests read (RecordedCalls), and tests can make calls fail
// (SetFailureForTesting) to exercise a caller's error path.
//
// setComponentProp arguments, in order: a 64-bit result id (out; set to 0),
// the property id, the component type, the job id, the property kind
// (PROPERTY_ENUM), two numbers the store does not use, the value text, an
// error text (out; filled on failure), a flag and a context pointer, neither
// used. Returns 0 on success; on failure a non-zero result and `errorText`
// saying why.
//
// Thread contract: an object is used by one thread at a time; any number of
// objects may store properties at once (the store and the recorded list are
// safe for concurrent access).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/JXArchiveTypes.h"
#include "platform/net/App_ExecuteSP.h"

enum ComponentTypeEnum : int {};
enum ComponentPropertyKind : int { PROPERTY_ENUM = 1 };

class ComponentLookup : public AdaptersBase {
 public:
  static constexpr const char* kSectionPrefix = "~ComponentProps";

  // One recorded setComponentProp call.
  struct Call {
    int propertyId = 0;
    int componentType = 0;
    JXJobID jobId = 0;
    int propertyKind = 0;
    int64_t number1 = 0;
    int64_t number2 = 0;
    std::string value;
    bool flag = false;
    int result = 0;
  };

  ComponentLookup() = default;
  ~ComponentLookup() override = default;

  int setComponentProp(uint64_t& resultId, int propertyId, ComponentTypeEnum componentType,
                       JXJobID jobId, int propertyKind, int64_t number1, int64_t number2,
                       const std::string& value, std::string& errorText, bool flag, void* context);

  // The stored value of a property; false when none is stored.
  static bool getComponentProp(int propertyId, ComponentTypeEnum componentType, JXJobID jobId,
                               std::string& value);

  // For tests.
  static std::vector<Call> RecordedCalls();
  static void ClearRecordedCalls();
  // With a non-zero result, every later call fails with it and `errorText`
  // and stores nothing; 0 restores normal operation.
  static void SetFailureForTesting(int result, const std::string& errorText);

 private:
  bool m_found = false;   // the lookup's answer to its last query
  uint64_t m_lastId = 0;  // the id of the last stored property
};
