// Records of the Common namespace: Common::Ack, the empty reply of stored
// procedures that answer nothing. Its tag follows the naming rule (namespace
// 20, hash of "Ack").
//
// Thread contract and ownership: those of CNMessageBase.
#pragma once

#include "platform/msg/CNRecordDefine.h"

IDX_DECLARE_RECORD(Common, Ack, 20, 15, 0x14010069, IDX_NO_FIELDS)
