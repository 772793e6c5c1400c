// The index maintenance entry points the indexing processes call on their
// own threads. Each asks the central server which index servers take part,
// then sends one request per index server (or per subclient), logs every
// outcome and goes on with the next entry after a failure:
//   - SubmitExchangeRetentionReqToIS: an Exchange pruning request over a
//     session to the index-server process on each Exchange index server's
//     leader node (exported under its plain symbol name);
//   - SubmitRetentionTaskReqToIS: a retention request per Lucene index
//     server to "Office365/ProcessIdxRetentionRules"; when none failed, the
//     two tasks below run as well;
//   - SubmitMailboxStatsReqToIS: a statistics request per Lucene index
//     server to "Office365/PopulateIdxStats";
//   - SubmitSpaceReclamationReqToIS: a space reclamation request per
//     subclient to "Office365/StartSpaceReclamation".
//
// Outcomes: a web-server request fails when it cannot be sent (HTTP status
// 400 or more included) or when its reply carries an error code (retention
// and statistics: any non-zero code; space reclamation: 1 or more); a 200
// reply that is empty or does not parse is a success. A failed retention
// request is logged with the failure line, and the retention task then
// reports false and runs no other task. An Exchange index server whose
// client id cannot be found is skipped with a level -1 line, never looked
// up as client 0. Client and subclient ids travel as their low 32 bits read
// as signed numbers.
//
// Thread contract: no state is shared between calls; safe for concurrent
// use. Ownership: every record, client and session lives for one call.
#pragma once

extern "C" bool SubmitExchangeRetentionReqToIS();
bool SubmitRetentionTaskReqToIS();
void SubmitMailboxStatsReqToIS();
bool SubmitSpaceReclamationReqToIS();
