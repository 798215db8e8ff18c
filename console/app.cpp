#include "console/app.h"

#include <pthread.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/autostart.h"
#include "console/port_text.h"
#include "console/startup_texts.h"
#include "data/config_settings.h"
#include "data/data_external_account.h"
#include "data/data_local_account.h"
#include "data/data_log.h"
#include "data/data_pop3_uidl.h"
#include "data/data_system.h"
#include "net/job_pool.h"
#include "net/upnp_binding.h"
#include "platform/operator_log.h"
#include "platform/program_folder.h"
#include "platform/service_limits.h"
#include "platform/text.h"
#include "services/collect_now.h"
#include "services/imap/service_imap.h"
#include "services/pop3/service_pop3.h"
#include "services/collector/service_pop3_remote.h"
#include "services/smtp/service_smtp.h"
#include "store/data_mail.h"
#include "store/data_startup.h"

namespace {

// A server and the Config setting that holds its port.
struct ServerPort {
    CServiceBasic* service;
    const PortSetting& setting;
};

// The servers in the order their status texts are written.
const ServerPort kServers[] = {
    {&theServiceIMAP, kImapPortSetting},
    {&theServicePOP3, kPop3PortSetting},
    {&theServiceSMTP, kSmtpPortSetting},
};

// The servers in the order they start: POP3, SMTP, IMAP.
const ServerPort* const kStartOrder[] = {&kServers[1], &kServers[2], &kServers[0]};

// The services in the order they stop: IMAP, the collector, POP3, SMTP.
CServiceBasic* const kStopOrder[] = {&theServiceIMAP, &theServicePop3Remote, &theServicePOP3, &theServiceSMTP};

// Per server (in the order of kServers), what its status row at the start adds: a stored port
// setting that is no port and the port used instead. WriteServiceStatus writes it once.
std::string g_portNotes[3];

// The port kept for the server: its usual port when the setting is missing, and also when the
// stored text is no port, which `note` then says (empty otherwise). False when the settings
// cannot be read.
bool ConfiguredPort(const ServerPort& server, int& port, std::string& note) {
    std::string text;
    bool found = false;
    note.clear();
    if (!theDataSystem.ReadParam(server.setting.name, text, &found)) return false;
    port = server.setting.defaultPort;
    if (IsPortText(text)) port = ParseDecimal(text);
    else if (found) note = StoredPortNote(server.setting.name, text, port);
    return true;
}

}  // namespace

bool OpenDataObjects(LockWaitView* view, std::string* failure) {
    const DataOpening opened = OpenAllDataObjects(view);
    if (opened == DataOpening::Locked && failure)
        *failure = DatabaseLockedText(theDataSystem.DatabasePath(), (DatabaseLockLimitMs() + 999) / 1000);
    return opened != DataOpening::Locked && opened != DataOpening::Stopped;
}

bool StartServices(std::string* failure) {
    int ports[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (ConfiguredPort(*kStartOrder[i], ports[i], g_portNotes[kStartOrder[i] - kServers])) continue;
        std::string cause = theDataSystem.LastErrorText();
        ReportToOperator("cannot read the setting " + std::string(kStartOrder[i]->setting.name) + " (" +
                         theDataSystem.DatabasePath() + ")" + (cause.empty() ? "" : ": " + cause) +
                         "; Quillmere does not start");
        if (failure) *failure = DatabaseUnreadableText(theDataSystem.DatabasePath(), cause);
        return false;
    }
    // A login at the POP3 or IMAP server asks the collector for its external account at once.
    SetCollectNowHandler(CollectNowAtLogin);
    theJobPool.Start();
    for (int i = 0; i < 3; ++i) kStartOrder[i]->service->Start(ports[i]);
    theServicePop3Remote.Start(0);  // no listener: its master job goes to the pool
    return true;
}

void WriteServiceStatus() {
    for (const ServerPort& server : kServers) {
        std::string status = server.service->GetStatusText();
        std::string& note = g_portNotes[&server - kServers];
        if (!note.empty()) status += " " + note;
        note.clear();
        if (server.service->LacksPortPrivilege()) status += " " + PortPrivilegeNote(ProgramExecutablePath());
        theDataLog.WriteLog("system", status, "start");
        ReportToOperator(status);
    }
}

void StopServices() {
    for (CServiceBasic* service : kStopOrder) service->Stop();
    theJobPool.Stop();
}

void ReportStopping(int signal) {
    ReportToOperator("Quillmere stopping (" + (signal ? "signal " + std::to_string(signal) : "close request") + ")");
}

int CountBusySessions() {
    return theJobPool.CountBusyJobs(&theServiceIMAP) + theJobPool.CountBusyJobs(&theServicePOP3) +
           theJobPool.CountBusyJobs(&theServiceSMTP);
}

bool DisplayNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

namespace {

// Without a window "show" has nothing to show, and "close" ends the program at once.
class HeadlessHandler : public ChannelHandler {
public:
    bool OnShow() override { return false; }
    bool OnClose() override { return true; }
};

// "-uninstall": closes the running copy (its user answers the exit question first), deletes the
// automatic start, waits a second.
int Uninstall(const std::string& folder) {
    if (InstanceChannel::CopyRunning(folder)) InstanceChannel::SendCommand(folder, "close", 5000);
    DeleteAutostart();
    sleep(1);
    return 0;
}

}  // namespace

int RunQuillmere(int argc, char** argv, ConsoleToolkit* toolkit) {
    PrepareSockets();
    // The stop signals are read from a signal descriptor by the instance channel; every thread
    // started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const CommandLine line = ParseCommandLine(CommandTail(argc, argv));
    const std::string folder = ProgramFolder();
    if (line.uninstall) return Uninstall(folder);

    InstanceChannel channel;
    if (channel.ClaimFolder(folder) == InstanceChannel::Claim::Running) {
        std::string answer;
        InstanceChannel::SendCommand(folder, "show", 5000, &answer);
        ReportToOperator("Quillmere runs already for " + folder +
                         (answer == "ok"          ? ": its window was brought to the front"
                          : answer == "no window" ? " without a window: there is nothing to bring to the front"
                                                  : " and did not answer"));
        return 0;
    }

    bool window = false;
    if (toolkit && DisplayNamed()) window = toolkit->Open(argc, argv);
    if (!window)
        ReportToOperator(std::string("Quillmere: ") + (toolkit ? "no display can be opened; " : "") +
                         "running without the console");

    CallFirewallAddApplication(ProgramExecutablePath().c_str(), "Quillmere");  // result ignored
    std::string failure;
    if (!OpenDataObjects(window ? toolkit->LockWait() : nullptr, &failure) || !StartServices(&failure)) {
        if (window) {
            const int signal = failure.empty() ? 0 : toolkit->SayStartFailure(failure, channel);
            if (signal) ReportStopping(signal);
            toolkit->Close();
        }
        return 1;
    }
    if (window) {
        toolkit->Run(line, channel);
        toolkit->Close();
        ReportToOperator("Quillmere stopped");
        return 0;
    }

    WriteServiceStatus();
    HeadlessHandler handler;
    int signal = 0;
    channel.Serve(handler, &signal);
    ReportStopping(signal);
    StopServices();
    ReportToOperator("Quillmere stopped");
    return 0;
}
