// Application-type tables and the index's backup-type mask.
//
// Answers the fixed questions the indexing processes ask about an
// application type (indexing V2 support, its indexing-V2 property name,
// Office 365, quota) and turns a job's backup level and option bits into the
// backup-type mask the index keeps per stream.
//
// Index backup-type mask bits:
//   0x1 the boolean of ConvertoIdxBkpType   0x2 level 1    0x4 level 2
//   0x8 level 64     0x10 level 4     0x20 option 0x8    0x40 option 0x10
//   0x100 option 0x20   0x200 option 0x40   0x800 option 0x80
//   0x1000 option 0x100   0x2000 option 0x200
// Bits 0x1, 0x100 and 0x800 give the job log directory its "_snap",
// "_skipCatalog" and "_catalog" suffixes. Bits 0x80, 0x400 and above 0x2000
// are never set here.
//
// Thread contract: stateless free functions, safe for concurrent access.
// CheckApptypeForQuota asks the platform's settings store at every call.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/JXBkpLevel.h"

namespace I2 {
namespace Utils {

// True exactly for 17, 18, 19, 20, 21, 29, 36, 38, 63, 64 and 74.
bool IsIndexingV2Supported(unsigned long appType);

// The indexing-V2 property of a type: a name of its own for 43 types
// ("IndexingV2_Oracle", ...), "IndexingV2" for 20 more, "IndexingV1" for the
// rest.
std::string getIndexingV2PropertyName(unsigned int appType);

// True exactly for 78, 137, 139, 200118, 200127 and 200128.
bool isOffice365App(int appType);

// True for a file-system type (as the platform says) and for 13.
bool CheckApptypeForQuota(unsigned long appType);

// The backup-type mask of a job: its level, `snap` as bit 0x1, and all seven
// translated option bits.
uint32_t ConvertoIdxBkpType(JXBkpLevel level, bool snap, uint64_t options);

// ORs four of the option translations (0x8, 0x10, 0x20 and 0x80) into an
// existing mask; never clears a bit.
void SetMissingFlagsOnIdxBkpType(uint32_t& mask, uint64_t options);

// The service pack of a client: the number after the first "SP" of its
// version text; 0 when there is none or the client is unknown.
int GetClientServicePack(unsigned long clientId);
int GetClientServicePack(const std::string& clientName);

}  // namespace Utils
}  // namespace I2
