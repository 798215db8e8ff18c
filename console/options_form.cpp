#include "console/options_form.h"

#include "console/autostart.h"
#include "data/data_system.h"
#include "platform/operator_log.h"
#include "platform/text.h"
#include "services/service_imap.h"
#include "services/service_pop3.h"
#include "services/service_smtp.h"

void COptionsForm::Load(const std::string& programPath) {
    smtpPort = theDataSystem.GetParam("PortSMTP");
    pop3Port = theDataSystem.GetParam("PortPOP3");
    imapPort = theDataSystem.GetParam("PortIMAP");
    autoRun = 0;
    if (IsAutostartOn()) {
        autoRun = 1;
        // Brings the entry up to the program's present location, also when the dialog is then
        // cancelled.
        WriteAutostart(programPath);
    }
}

void COptionsForm::Apply(const std::string& programPath) const {
    theServiceSMTP.Restart(ParseDecimal(smtpPort));
    theServicePOP3.Restart(ParseDecimal(pop3Port));
    theServiceIMAP.Restart(ParseDecimal(imapPort));
    theDataSystem.SetParam("PortSMTP", smtpPort);
    theDataSystem.SetParam("PortPOP3", pop3Port);
    theDataSystem.SetParam("PortIMAP", imapPort);
    if (autoRun) {
        if (!WriteAutostart(programPath))
            ReportToOperator("the automatic start " + AutostartPath() + " could not be written");
    } else if (!DeleteAutostart()) {
        ReportToOperator("the automatic start " + AutostartPath() + " could not be deleted");
    }
}
