#pragma once
// What the window tests share: a modal hook that turns a missing or an unexpected dialog into a
// test failure, a dialog expectation played by a function, the event pump, the language switch
// and the screenshot of a window. The library also holds main(): the tests run inside the
// toolkit's main loop, so modal dialogs and yields work as in the program.
//
// Include this before any other header that may include <wx/testing.h>.

#include <gtest/gtest.h>

#include <wx/modalhook.h>
class GTestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook
#include <wx/testing.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <utility>

class wxDialog;
class wxImage;
class wxWindow;

class GTestModalHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

    // A dialog that no expectation takes is answered Cancel after the failure, so that it never
    // waits for a user.
    int Enter(wxDialog* dialog) override {
        const int result = wxTestingModalHook::Enter(dialog);
        return result == wxID_NONE ? wxID_CANCEL : result;
    }

protected:
    void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_string(); }
};

// A dialog of type T expected next: `act` plays the user and answers the dialog's result.
template <class T>
class Expect : public wxModalExpectation {
public:
    explicit Expect(std::function<int(T*)> act) : m_act(std::move(act)) {}
    int Invoke(wxDialog* dialog) const override {
        T* t = dynamic_cast<T*>(dialog);
        return t ? m_act(t) : wxID_NONE;  // another dialog: the hook reports it
    }

protected:
    wxString GetDefaultDescription() const override { return typeid(T).name(); }

private:
    std::function<int(T*)> m_act;
};

// The user at a dialog's controls: typing into a text box, pressing a button.
void Type(wxWindow* control, const std::string& text);
std::string TextOf(wxWindow* control);
void Click(wxWindow* button);
// What ShowModal would have answered for a dialog played through the modal hook: the result it
// ended with, or Cancel when it stayed open (the user has to close it).
int Result(wxDialog* dialog);

// Runs the toolkit's events for about `ms` milliseconds.
void Pump(int ms);
// The language the next window is built in (LANGUAGE, with LC_ALL and LC_MESSAGES unset).
void SetLanguage(const char* language);
// A top-level window's pixels as the display holds them; an empty image when they cannot be read.
wxImage WindowPixels(wxWindow* window);
// Captures the window into `path` (a PNG) and checks that the file holds an image of the window's
// size that is not blank.
void SaveScreenshot(wxWindow* window, const std::string& path);
// `name` in the build folder (QUILL_BUILD_DIR, else the current folder).
std::string BuildPath(const std::string& name);
