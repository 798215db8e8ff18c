/*
 * Converts template dialog units to pixels through a window's font, and moves between toolkit
 * rectangles and the anchors' Rect.
 */
#include "console/wx/dialog_units.h"

wxRect DialogUnitsToPixels(wxWindow* window, const DlgUnits& u) {
    wxPoint topLeft = window->ConvertDialogToPixels(wxPoint(u.x, u.y));
    wxPoint bottomRight = window->ConvertDialogToPixels(wxPoint(u.x + u.width, u.y + u.height));
    return wxRect(topLeft, wxSize(bottomRight.x - topLeft.x, bottomRight.y - topLeft.y));
}

wxSize DialogSizeToPixels(wxWindow* window, const DialogTemplate& dialog) {
    wxPoint size = window->ConvertDialogToPixels(wxPoint(dialog.width, dialog.height));
    return wxSize(size.x, size.y);
}

Rect ToRect(const wxRect& r) {
    // Rect keeps right and bottom as edges past the last pixel: wxRect(10, 20, 30, 40) becomes
    // {10, 20, 40, 60}, and ToWxRect turns it back.
    return {r.GetLeft(), r.GetTop(), r.GetLeft() + r.GetWidth(), r.GetTop() + r.GetHeight()};
}

wxRect ToWxRect(const Rect& r) { return wxRect(r.left, r.top, r.Width(), r.Height()); }
