#include "console/wx/console_toolkit.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
// After the message box's base class:
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "console/app.h"
#include "console/local_text.h"
#include "console/wx/main_frame.h"
#include "console/wx/template_controls.h"

namespace {

constexpr int kStopLookMs = 100;  // how often a start-up failure box looks for a stop signal

class CQuillmereApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// The channel's commands, carried out by the main window on the main thread.
class WindowHandler : public ChannelHandler {
public:
    explicit WindowHandler(WxConsoleToolkit& toolkit) : m_toolkit(toolkit) {}
    bool OnShow() override {
        return m_toolkit.RunOnMainThread([this] {
            CQuillmereDlg* frame = m_toolkit.Frame();
            if (frame) frame->ShowFront();
            return frame != nullptr;
        });
    }
    bool OnClose() override {
        return m_toolkit.RunOnMainThread([this] {
            CQuillmereDlg* frame = m_toolkit.Frame();
            return frame ? frame->AskToClose() : true;
        });
    }

private:
    WxConsoleToolkit& m_toolkit;
};

}  // namespace

bool WxConsoleToolkit::Open(int& argc, char** argv) {
    wxApp::SetInstance(new CQuillmereApp);
    if (!wxEntryStart(argc, argv)) return false;
    wxTheApp->SetAppName("Quillmere");
    // A toolkit assertion goes to standard error; it never stops the server behind a dialog.
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
            std::fprintf(stderr, "Quillmere: toolkit assertion %s in %s (%s:%d) %s\n", cond.utf8_str().data(),
                         func.utf8_str().data(), file.utf8_str().data(), line, msg.utf8_str().data());
        });
    wxImage::AddHandler(new wxPNGHandler);
    m_open = true;
    return true;
}

bool WxConsoleToolkit::RunOnMainThread(std::function<bool()> fn) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    wxTheApp->CallAfter([answer, fn] { answer->set_value(fn()); });
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (m_loopEnded) return false;
        if (int signal = m_channel->WaitStopSignal(100)) StopFromSignal(signal);
    }
    return result.get();
}

void WxConsoleToolkit::StopFromSignal(int signal) {
    if (m_stopping.exchange(true)) return;
    ReportStopping(signal);
    wxTheApp->CallAfter([this] {
        if (CQuillmereDlg* window = Frame()) window->ShutDown();
    });
}

void WxConsoleToolkit::Run(const CommandLine& line, InstanceChannel& channel) {
    auto* frame = new CQuillmereDlg;
    m_frame = frame;
    m_wait.Discard();
    frame->StartShowing(line.mini);

    m_channel = &channel;
    WindowHandler handler(*this);
    std::thread serving([this, &channel, &handler] {
        int signal = 0;
        bool ended = channel.Serve(handler, &signal);
        if (!ended && signal) StopFromSignal(signal);
    });
    wxTheApp->OnRun();  // until the main window is gone
    m_loopEnded = true;
    channel.Quit();
    serving.join();
}

int WxConsoleToolkit::SayStartFailure(const std::string& text, InstanceChannel& channel) {
    // The toolkit's own message box: unlike the system's, it can be ended by the program.
    wxGenericMessageDialog box(nullptr, FromUtf8(text), "Quillmere", wxOK | wxICON_ERROR);
    box.SetOKLabel(FromUtf8(LocalText{"OK", "确定"}.Get()));
    // The stop signals are looked for while the box waits, as at any other time.
    int signal = 0;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (signal || !(signal = channel.WaitStopSignal(0))) return;
        box.EndModal(wxID_CANCEL);
    });
    watch.Start(kStopLookMs);
    box.ShowModal();
    return signal;
}

void WxConsoleToolkit::Close() {
    if (!m_open) return;
    m_wait.Discard();
    m_open = false;
    wxEntryCleanup();
}
