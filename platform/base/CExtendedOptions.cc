/*
 * Stores and reads typed named options in one ordered map. Each setter overwrites the slot's kind
 * and both of its values, and each getter succeeds only when the stored kind matches the type
 * asked for.
 */
#include "platform/base/CExtendedOptions.h"

void CExtendedOptions::setOption(const std::string& name, int64_t value) {
  // operator[] creates a default slot for a new name, so setting an absent name simply adds it.
  Value& slot = m_options[name];
  slot.isText = false;
  slot.number = value;
  slot.text.clear();
}

void CExtendedOptions::setOption(const std::string& name, const std::string& value) {
  Value& slot = m_options[name];
  slot.isText = true;
  slot.number = 0;
  slot.text = value;
}

bool CExtendedOptions::getOption(const std::string& name, int64_t& value) const {
  auto it = m_options.find(name);
  if (it == m_options.end() || it->second.isText) return false;
  value = it->second.number;
  return true;
}

bool CExtendedOptions::getOption(const std::string& name, std::string& value) const {
  auto it = m_options.find(name);
  if (it == m_options.end() || !it->second.isText) return false;
  value = it->second.text;
  return true;
}
