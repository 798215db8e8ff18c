#include "console/options_form.h"

#include "console/account_dialog_templates.h"
#include "console/autostart.h"
#include "console/console_ids.h"
#include "data/config_settings.h"
#include "data/data_system.h"
#include "platform/operator_log.h"
#include "platform/text.h"
#include "services/imap/service_imap.h"
#include "services/pop3/service_pop3.h"
#include "services/smtp/service_smtp.h"

namespace {

// A port text of the form, its server, its setting, its control and the message that names it,
// in the order the form checks and applies them.
struct PortField {
    std::string COptionsForm::*text;
    CServiceBasic* service;
    const PortSetting& setting;
    PortFault fault;
};

const PortField kPortFields[] = {
    {&COptionsForm::smtpPort, &theServiceSMTP, kSmtpPortSetting, {kOptSmtpPort, kStrBadSmtpPort}},
    {&COptionsForm::pop3Port, &theServicePOP3, kPop3PortSetting, {kOptPop3Port, kStrBadPop3Port}},
    {&COptionsForm::imapPort, &theServiceIMAP, kImapPortSetting, {kOptImapPort, kStrBadImapPort}},
};

}  // namespace

void COptionsForm::Load(const std::string& programPath) {
    for (const PortField& field : kPortFields) this->*field.text = theDataSystem.GetParam(field.setting.name);
    autoRun = 0;
    if (IsAutostartOn()) {
        autoRun = 1;
        // Brings the entry up to the program's present location, also when the dialog is then
        // cancelled.
        WriteAutostart(programPath);
    }
}

std::optional<PortFault> COptionsForm::BadPort() const {
    for (const PortField& field : kPortFields)
        if (!IsPortText(this->*field.text)) return field.fault;
    return std::nullopt;
}

bool COptionsForm::Apply(const std::string& programPath) const {
    if (BadPort()) return false;
    for (const PortField& field : kPortFields) field.service->Restart(ParseDecimal(this->*field.text));
    for (const PortField& field : kPortFields) theDataSystem.SetParam(field.setting.name, this->*field.text);
    if (autoRun) {
        if (!WriteAutostart(programPath))
            ReportToOperator("the automatic start " + AutostartPath() + " could not be written");
    } else if (!DeleteAutostart()) {
        ReportToOperator("the automatic start " + AutostartPath() + " could not be deleted");
    }
    return true;
}
