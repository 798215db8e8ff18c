// The static data objects of the data layer, built in this order and destroyed in reverse.
// (theDataMail, the mail store's object, lives with the store.)
#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"

CDataExternalAccount theDataExternalAccount;
CDataLocalAccount theDataLocalAccount;
CDataLog theDataLog;
CDataPop3Uidl theDataPop3Uidl;
CDataSystem theDataSystem;
