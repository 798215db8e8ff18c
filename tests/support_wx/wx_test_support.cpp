/*
 * Drives wx controls and dialogs from tests and holds the test program's main(). The tests run
 * from a CallAfter inside the toolkit's main loop, so modal dialogs and Yield behave as in the
 * program. The control helpers cast the window to a wxTextCtrl or send a button event straight to
 * its handler, and Pump keeps yielding for a while. WindowPixels reads a window's on-screen pixels
 * through GDK functions looked up at run time, and SaveScreenshot writes those pixels as a PNG and
 * checks the file it reads back.
 */
#include "wx_test_support.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <chrono>
#include <set>
#include <thread>

// SetValue replaces the whole text at once and sends a text-changed event; the control must be a
// wxTextCtrl, because the static cast does not check.
void Type(wxWindow* control, const std::string& text) {
    static_cast<wxTextCtrl*>(control)->SetValue(wxString::FromUTF8(text));
}

std::string TextOf(wxWindow* control) { return static_cast<wxTextCtrl*>(control)->GetValue().utf8_string(); }

void Click(wxWindow* button) {
    // The event goes synchronously through the button's own handler, and command events propagate
    // upwards, so handlers bound on the dialog run before Click returns.
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// Any return code other than OK, including the one a dialog still open holds, counts as Cancel.
int Result(wxDialog* dialog) { return dialog->GetReturnCode() == wxID_OK ? wxID_OK : wxID_CANCEL; }

void Pump(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The do-while yields at least once even for 0 ms, and the 5 ms sleep keeps the loop from
    // spinning.
    do {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
}

void SetLanguage(const char* language) {
    setenv("LANGUAGE", language, 1);
    // Both are cleared so that only LANGUAGE names the language of the next window built.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
}

wxImage WindowPixels(wxWindow* window) {
    // Read through GDK, which the toolkit has loaded: the window as the display shows it, the
    // frame's menu bar included.
    auto widgetWindow = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    auto fromWindow =
        reinterpret_cast<void* (*)(void*, int, int, int, int)>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    auto intOf = [](const char* name) { return reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, name)); };
    auto pixelsOf = reinterpret_cast<unsigned char* (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_pixels"));
    auto unref = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    // The functions are looked up by name at run time, so this library links no GTK itself; if any
    // of these four is missing, the result is an empty image.
    if (!widgetWindow || !fromWindow || !pixelsOf || !unref) return wxImage();
    const wxSize size = window->GetSize();
    // Captures from the window's origin at its full size, e.g. a 400x300 frame gives a 400x300
    // pixbuf.
    void* pixbuf = fromWindow(widgetWindow(window->GetHandle()), 0, 0, size.x, size.y);
    if (!pixbuf) return wxImage();
    const int width = intOf("gdk_pixbuf_get_width")(pixbuf), height = intOf("gdk_pixbuf_get_height")(pixbuf);
    const int channels = intOf("gdk_pixbuf_get_n_channels")(pixbuf), stride = intOf("gdk_pixbuf_get_rowstride")(pixbuf);
    wxImage image(width, height);
    for (int y = 0; y < height; ++y) {
        // Rows are stride bytes apart, which can be more than width*channels; with 4 channels the
        // fourth (alpha) byte of each pixel is skipped.
        const unsigned char* row = pixelsOf(pixbuf) + y * stride;
        for (int x = 0; x < width; ++x)
            image.SetRGB(x, y, row[x * channels], row[x * channels + 1], row[x * channels + 2]);
    }
    // The pixbuf belongs to the caller and is released once its pixels are copied.
    unref(pixbuf);
    return image;
}

void SaveScreenshot(wxWindow* window, const std::string& path) {
    const wxSize size = window->GetSize();
    wxImage shot = WindowPixels(window);
    ASSERT_TRUE(shot.IsOk()) << path;
    ASSERT_TRUE(shot.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << path;

    // Reads the file back, so the checks cover what was written to disk rather than the image in
    // memory.
    wxImage saved(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(saved.IsOk()) << path;
    EXPECT_EQ(saved.GetSize(), size) << path;
    // Not blank: icons, text and frames give many colours.
    std::set<unsigned> colours;
    const unsigned char* rgb = saved.GetData();
    // Packs each pixel into one 24-bit number; more than 50 distinct values counts as not blank,
    // while a window of a single colour gives 1.
    for (int i = 0; i < saved.GetWidth() * saved.GetHeight(); ++i)
        colours.insert(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
    EXPECT_GT(colours.size(), 50u) << path << " looks blank";
}

std::string BuildPath(const std::string& name) {
    // When QUILL_BUILD_DIR is unset the result is relative, e.g. "./name".
    const char* buildDir = getenv("QUILL_BUILD_DIR");
    return std::string(buildDir ? buildDir : ".") + "/" + name;
}

namespace {

// The tests' result, and the program's exit code: the toolkit's own exit code says only how its
// main loop ended. Tests that never ran, as when the toolkit cannot start, count as failed.
int testResult = 1;

class TestApp : public wxApp {
public:
    // The PNG handler serves SaveScreenshot's save and its reload. RUN_ALL_TESTS is deferred by
    // CallAfter until the main loop runs; afterwards its result is kept and the loop is ended.
    bool OnInit() override {
        wxImage::AddHandler(new wxPNGHandler);
        CallAfter([this] {
            testResult = RUN_ALL_TESTS();
            ExitMainLoop();
        });
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed the gtest flags from argc and argv, so the toolkit sees
    // only the remaining arguments.
    wxApp::SetInstance(new TestApp);
    // wxEntry starts the toolkit, calls OnInit and runs the loop; its own return value is ignored,
    // and testResult stays 1 if the tests never ran.
    wxEntry(argc, argv);
    return testResult;
}
