/*
 * Shows a small wait window for the lock-wait view and keeps it alive while start-up waits.
 * Waiting builds the frame at most once, and Pause keeps the toolkit's events flowing in short
 * sleeps. Ended only hides the window, and Discard destroys it later.
 */
#include "console/wx/startup_wait.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <chrono>

#include "console/console_ids.h"
#include "console/startup_texts.h"
#include "console/wx/artwork.h"
#include "console/wx/template_controls.h"

namespace {
constexpr int kMargin = 16;
constexpr int kYieldEveryMs = 20;
}  // namespace

void CStartupWait::Waiting(const std::string& path) {
    // A second Waiting while the window exists does nothing, so repeated sightings of the lock
    // share one window.
    if (m_window) return;
    // No close box: the wait ends by itself, or by SIGTERM or SIGINT.
    m_window =
        new wxFrame(nullptr, wxID_ANY, "Quillmere", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxMINIMIZE_BOX);
    m_window->SetIcons(ArtIconBundle(kIconApp));
    // A close that can be vetoed is refused; one that cannot be vetoed goes through by Skip.
    m_window->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
        if (event.CanVeto()) event.Veto();
        else event.Skip();
    });
    auto* panel = new wxPanel(m_window);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(panel, wxID_ANY, ArtIcon(kIconApp, 32)), 0, wxALL, kMargin);
    row->Add(new wxStaticText(panel, wxID_ANY, FromUtf8(DatabaseWaitText(path))), 1,
             wxTOP | wxBOTTOM | wxRIGHT | wxALIGN_CENTER_VERTICAL, kMargin);
    panel->SetSizer(row);
    row->SetSizeHints(m_window);
    m_window->Centre();
    m_window->Show();
    m_window->Raise();
    // Yield(true) lets the new window paint before start-up blocks again.
    wxTheApp->Yield(true);
}

void CStartupWait::Pause(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The do-while yields and sleeps at least once even for zero or negative ms. For example, ms =
    // 50 runs three 20 ms slices, stopping once about 60 ms have passed.
    do {
        wxTheApp->Yield(true);
        wxMilliSleep(kYieldEveryMs);
    } while (std::chrono::steady_clock::now() < until);
}

void CStartupWait::Ended() {
    if (!m_window) return;
    m_window->Hide();
    wxTheApp->Yield(true);
}

void CStartupWait::Discard() {
    if (m_window) m_window->Destroy();
    // Cleared so that a later Waiting builds a fresh window.
    m_window = nullptr;
}
