/*
 * Allocates the section's platform handle without exceptions, throwing a message on failure;
 * destruction frees it.
 */
#include "Utils/JxCriticalSection.h"

#include <new>

JxCriticalSection::JxCriticalSection() : m_handle(new (std::nothrow) JxCriticalSectionH()) {
  if (m_handle == nullptr) throw "Not enough memory to initialize JxCriticalSection";
}

JxCriticalSection::~JxCriticalSection() {
  delete m_handle;
  m_handle = nullptr;
}
