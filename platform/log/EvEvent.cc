/*
 * Keeps only non-null text arguments, copying the text at once.
 */
#include "platform/log/EvEvent.h"

bool EvEvent::addArgument(const void* data, int type) {
  if (data == nullptr || type != kArgText) return false;
  m_arguments.push_back(Argument{type, static_cast<const char*>(data)});
  return true;
}
