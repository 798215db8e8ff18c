#pragma once
// A frame holding a navigation bar with three folders: "Mail" (items), "Accounts" (hosting a
// list window) and "Tools" (items). It records what the bar tells it and answers as told.

#include <memory>
#include <vector>

#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/listbox.h>

#include "console/wx/outlook_bar.h"

class OutBarDemo : public wxFrame {
public:
    OutBarDemo();

    CGfxOutBarCtrl* Bar() const { return m_bar; }
    wxListBox* Hosted() const { return m_hosted; }
    const std::vector<BarNotify>& Heard() const { return m_heard; }
    void Forget() { m_heard.clear(); }
    // The answer to codes 2, 3 and 4.
    void SetAnswer(bool accept) { m_accept = accept; }

private:
    CGfxOutBarCtrl* m_bar;
    wxListBox* m_hosted;
    wxImageList m_small{16, 16};
    wxImageList m_large{32, 32};
    std::vector<BarNotify> m_heard;
    bool m_accept = true;
};
