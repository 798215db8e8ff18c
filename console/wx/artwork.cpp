/*
 * Finds embedded PNG pictures by file name and decodes them into toolkit images for the icons and
 * the LED sheet. A linear search over kArtFiles matches the name exactly, and every public
 * function builds its name from that search. A missing file or a failed decode gives an invalid
 * image, and callers turn that into an empty bitmap or skip that size. Decoding needs the PNG
 * handler that WxConsoleToolkit::Open registers.
 */
#include "console/wx/artwork.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include <string>

#include "console/wx/art_files.h"

namespace {

wxImage LoadArt(const std::string& name) {
    for (int i = 0; i < kArtFileCount; ++i) {
        if (name == kArtFiles[i].name) {
            wxMemoryInputStream stream(kArtFiles[i].data, kArtFiles[i].size);
            return wxImage(stream, wxBITMAP_TYPE_PNG);
        }
    }
    return wxImage();
}

}  // namespace

wxBitmap ArtIcon(int iconId, int size) {
    // The name is built from the id and size, so icon 3 at 16 pixels is looked up as
    // "icon_3_16.png".
    wxImage image = LoadArt("icon_" + std::to_string(iconId) + "_" + std::to_string(size) + ".png");
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

wxIconBundle ArtIconBundle(int iconId) {
    wxIconBundle bundle;
    for (int size : {16, 24, 32, 48, 64, 96, 128}) {
        wxBitmap bitmap = ArtIcon(iconId, size);
        // A size with no file is left out, so the bundle may hold fewer than seven icons, or none.
        if (!bitmap.IsOk()) continue;
        wxIcon icon;
        icon.CopyFromBitmap(bitmap);
        bundle.AddIcon(icon);
    }
    return bundle;
}

wxBitmap LedSheet() {
    wxImage image = LoadArt("led_sheet.png");
    if (!image.IsOk()) return wxBitmap();
    // The alpha channel is dropped so that only the magenta mask decides what is transparent.
    if (image.HasAlpha()) image.ClearAlpha();
    image.SetMaskColour(0xFF, 0x00, 0xFF);
    return wxBitmap(image);
}
