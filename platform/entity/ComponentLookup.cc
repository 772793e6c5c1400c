/*
 * Stores component properties as text in the settings store and records each setComponentProp call
 * in one process-wide Recorder, whose mutex guards both the call list and the injected failure. A
 * call first reads the injected failure under the lock. With no failure set, it writes the store
 * outside the lock, then appends its Call with the outcome under the lock again. Reads go straight
 * to the store and are not recorded.
 */
#include "platform/entity/ComponentLookup.h"

#include <mutex>

#include "platform/settings/JXPlatformInfo.h"

namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<ComponentLookup::Call> calls;
  int failure = 0;
  std::string failureText;
};

Recorder& TheRecorder() {
  static Recorder* recorder = new Recorder();  // never destroyed: used until exit
  return *recorder;
}

// Type 5 and job 42 give the section "~ComponentProps\5\42".
std::string SectionOf(int componentType, JXJobID jobId) {
  return std::string(ComponentLookup::kSectionPrefix) + "\\" + std::to_string(componentType) +
         "\\" + std::to_string(jobId);
}

}  // namespace

int ComponentLookup::setComponentProp(uint64_t& resultId, int propertyId,
                                      ComponentTypeEnum componentType, JXJobID jobId,
                                      int propertyKind, int64_t number1, int64_t number2,
                                      const std::string& value, std::string& errorText, bool flag,
                                      void* /*context*/) {
  // Zeroed on every path, failures included; nothing here sets any other id.
  resultId = 0;
  Call call;
  call.propertyId = propertyId;
  call.componentType = static_cast<int>(componentType);
  call.jobId = jobId;
  call.propertyKind = propertyKind;
  call.number1 = number1;
  call.number2 = number2;
  call.value = value;
  call.flag = flag;

  int failure = 0;
  {
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> hold(recorder.mutex);
    // The failure is copied under the lock so that the store write below runs without holding the
    // mutex.
    failure = recorder.failure;
    if (failure != 0) errorText = recorder.failureText;
  }
  if (failure == 0) {
    JXPlatformInfo store;
    const std::string section = SectionOf(call.componentType, jobId);
    const std::string name = std::to_string(propertyId);
    // setString answers 0 on failure, which becomes result 1, with the store's last error appended
    // to the error text.
    if (store.setString(section.c_str(), name.c_str(), value.data(),
                        static_cast<int>(value.size())) == 0) {
      failure = 1;
      errorText = "Cannot store the property: " + store.GetLastError().AsString();
    } else {
      ++m_lastId;
      m_found = true;
    }
  }
  // Every call is recorded, failed and injected ones included, with the result it returned.
  call.result = failure;
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  recorder.calls.push_back(std::move(call));
  return failure;
}

bool ComponentLookup::getComponentProp(int propertyId, ComponentTypeEnum componentType,
                                       JXJobID jobId, std::string& value) {
  JXPlatformInfo store;
  const std::string section = SectionOf(static_cast<int>(componentType), jobId);
  return store.getString(section.c_str(), std::to_string(propertyId).c_str(), &value) != 0;
}

std::vector<ComponentLookup::Call> ComponentLookup::RecordedCalls() {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  return recorder.calls;
}

// Clears only the list; an injected failure stays until SetFailureForTesting is called with 0.
void ComponentLookup::ClearRecordedCalls() {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  recorder.calls.clear();
}

void ComponentLookup::SetFailureForTesting(int result, const std::string& errorText) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  recorder.failure = result;
  recorder.failureText = errorText;
}
