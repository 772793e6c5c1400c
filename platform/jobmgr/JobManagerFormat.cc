// Schemas of the job manager's call records.
#include "platform/jobmgr/JobManagerFormat.h"

// Each line pairs with the IDX_DECLARE_RECORD of the same name in JobManagerFormat.h and uses the
// same field list, so a record added there needs its line here.
IDX_DEFINE_RECORD(JobMgr, ClientInit, IDX_FIELDS_JobMgrClientInit)
IDX_DEFINE_RECORD(JobMgr, ProcessXmlReq, IDX_FIELDS_JobMgrProcessXmlReq)
IDX_DEFINE_RECORD(JobMgr, SetPendingCause, IDX_FIELDS_JobMgrSetPendingCause)
IDX_DEFINE_RECORD(JobMgr, UpdateInfo, IDX_FIELDS_JobMgrUpdateInfo)
IDX_DEFINE_RECORD(JobMgr, Complete, IDX_FIELDS_JobMgrComplete)
IDX_DEFINE_RECORD(JobMgr, CheckQuitFlag, IDX_FIELDS_JobMgrCheckQuitFlag)
IDX_DEFINE_RECORD(JobMgr, Answer, IDX_FIELDS_JobMgrAnswer)
