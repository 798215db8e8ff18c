#pragma once
// The console's icons and the LED picture sheet, read from the embedded PNG files.

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>

// Icon id at a size of 16, 24, 32, 48, 64, 96 or 128 pixels; an empty bitmap when there is none.
wxBitmap ArtIcon(int iconId, int size);
// Every size of the icon, for windows.
wxIconBundle ArtIconBundle(int iconId);
// The LED picture sheet (48 x 128) with magenta as its transparent colour.
wxBitmap LedSheet();
