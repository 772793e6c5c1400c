/*
 * Allocates the monitor's handle, throwing a message on failure, and frees it; JxSafeFlags'
 * destructor adds nothing.
 */
#include "Utils/JxMonitor.h"

#include <new>

JxMonitor::JxMonitor() : m_handle(new (std::nothrow) JxMonitorH()) {
  if (m_handle == nullptr) throw "Not enough memory to initialize JxMonitor";
}

JxMonitor::~JxMonitor() { delete m_handle; }

JxSafeFlags::~JxSafeFlags() = default;
