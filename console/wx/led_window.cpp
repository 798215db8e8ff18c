/*
 * A borderless window that draws one 16 x 16 cell of the LED sheet. The cell is chosen by the
 * LedBlinker model. SetLedState and SetBlink update the model and repaint. Blinking runs on a
 * timer of id 1 whose ticks advance the model. SetBlink lets the model decide whether the timer
 * starts, stops or stays as it is.
 */
#include "console/wx/led_window.h"

#include <wx/dcclient.h>

#include "console/wx/artwork.h"

CLed::CLed(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTRANSPARENT_WINDOW),
      m_sheet(LedSheet()),
      m_blinkTimer(this, 1) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);  // no erasing: what lies behind the light stays
    Bind(wxEVT_PAINT, &CLed::OnPaint, this);
    Bind(wxEVT_TIMER, &CLed::OnTimer, this);
}

void CLed::SetLedState(int colour, int state, int shape) {
    m_model.SetLedState(colour, state, shape);
    Refresh(false);
}

void CLed::SetBlink(int periodMs) {
    // The timer follows the model's answer; with Keep nothing changed, so the repaint is skipped.
    switch (m_model.SetBlink(periodMs)) {
    case LedBlinker::Timer::Start: m_blinkTimer.Start(periodMs); break;
    case LedBlinker::Timer::Stop: m_blinkTimer.Stop(); break;
    case LedBlinker::Timer::Keep: return;
    }
    Refresh(false);
}

void CLed::OnTimer(wxTimerEvent& event) {
    // Only the blink timer's id 1 advances the model.
    if (event.GetId() == 1) {
        m_model.Tick();
        Refresh(false);
    }
}

void CLed::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // Without a sheet, or when the model's cell lies outside it, the paint event ends with nothing
    // drawn.
    if (!m_sheet.IsOk()) return;
    wxSize client = GetClientSize();
    LedPoint origin = LedOrigin(client.x, client.y);
    LedPoint cell = m_model.Cell();
    if (cell.x + 16 > m_sheet.GetWidth() || cell.y + 16 > m_sheet.GetHeight()) return;
    // The parent's colour is painted behind, then the cell is drawn with its magenta mask at the
    // origin LedOrigin gives for the client size.
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    dc.DrawBitmap(m_sheet.GetSubBitmap(wxRect(cell.x, cell.y, 16, 16)), origin.x, origin.y, true);
}
