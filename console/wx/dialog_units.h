#pragma once
// Dialog units of the templates turned into pixels with a window's font.

#include <wx/gdicmn.h>
#include <wx/window.h>

#include "console/anchors.h"
#include "console/dialog_template.h"

// The control's rectangle in pixels: both corners converted, so neighbours stay adjacent.
wxRect DialogUnitsToPixels(wxWindow* window, const DlgUnits& units);
// The template's client size in pixels.
wxSize DialogSizeToPixels(wxWindow* window, const DialogTemplate& dialog);

Rect ToRect(const wxRect& r);
wxRect ToWxRect(const Rect& r);
