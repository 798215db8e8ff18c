#pragma once
// CLed: a 16 x 16 light drawn from the LED picture sheet; blinks on its own timer.

#include <wx/bitmap.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "console/led_model.h"

class CLed : public wxWindow {
public:
    CLed(wxWindow* parent, wxWindowID id);

    void SetLedState(int colour, int state, int shape);
    void SetBlink(int periodMs);
    const LedBlinker& Model() const { return m_model; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnTimer(wxTimerEvent& event);

    LedBlinker m_model;
    wxBitmap m_sheet;
    wxTimer m_blinkTimer;
};
