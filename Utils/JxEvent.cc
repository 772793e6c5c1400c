/*
 * Allocates the event's handle with its reset mode, throwing a message on failure.
 */
#include "Utils/JxEvent.h"

#include <new>

JxEvent::JxEvent(bool manualReset) : m_handle(new (std::nothrow) JxEventH(manualReset)) {
  if (m_handle == nullptr) throw "Not enough memory to initialize JxEvent";
}

JxEvent::~JxEvent() { delete m_handle; }
