#pragma once
// CStartupWait: the small window that says, while the start-up waits for db.mdb, that another
// program holds it and that Quillmere waits. It lives from the first sight of the lock until the
// wait ends; the start-up keeps it answering the window system in its pauses.

#include <string>

#include "store/data_startup.h"

class wxFrame;

class CStartupWait : public LockWaitView {
public:
    void Waiting(const std::string& path) override;
    // Keeps the window painted and moving: the toolkit's pending events are handled meanwhile.
    void Pause(int ms) override;
    // Hides the window; it is destroyed by Discard, once the main window exists (a last window
    // destroyed before the main loop runs would end that loop at once).
    void Ended() override;
    void Discard();

private:
    wxFrame* m_window = nullptr;
};
