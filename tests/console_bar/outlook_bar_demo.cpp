/*
 * Builds a frame whose navigation bar fills the client area and holds three folders: two of items
 * and one hosting a list box. Both image lists get the same six icons, at 16 and 32 pixels, so an
 * item's image index names the same picture in either view. Every bar notification is copied into
 * m_heard and answered with m_accept, which the window tests set before acting. The size handler
 * keeps the bar matching the client area.
 */
#include "outlook_bar_demo.h"

#include "console/console_ids.h"
#include "console/local_text.h"
#include "console/wx/artwork.h"

namespace {

// LocalText chooses the English or Chinese text for the current language, and the UTF-8 result is
// converted.
wxString Local(const char* english, const char* chinese) {
    return wxString::FromUTF8(LocalText{english, chinese}.Get());
}

}  // namespace

OutBarDemo::OutBarDemo() : wxFrame(nullptr, wxID_ANY, "Navigation bar", wxDefaultPosition, wxSize(220, 420)) {
    for (int icon : {kIconExternal, kIconLocal, kIconLog, kIconOptions, kIconHelp, kIconAddLocal}) {
        m_small.Add(ArtIcon(icon, 16));
        m_large.Add(ArtIcon(icon, 32));
    }
    m_bar = new CGfxOutBarCtrl();
    m_bar->CreateBar(0, wxRect(wxPoint(0, 0), GetClientSize()), this, wxID_ANY,
                     kBarDragItems | kBarAnimate | kBarSelHighlight);
    m_bar->AssignImageList(&m_small, kBarListSmall);
    m_bar->AssignImageList(&m_large, kBarListLarge);
    m_hosted = new wxListBox(m_bar, wxID_ANY);
    m_hosted->Append(Local("postmaster@office.test", "邮局管理员"));
    m_hosted->Append(Local("alice@office.test", "爱丽丝"));

    const int mail = m_bar->AppendFolder(Local("Mail", "邮件"), 1);
    m_bar->AppendFolderWindow(Local("Accounts", "帐号"), m_hosted, 2);
    const int tools = m_bar->AppendFolder(Local("Tools", "工具"), 3);
    const struct {
        const char* english;
        const char* chinese;
    } mailItems[] = {{"External Account", "外部帐号"},
                     {"Local Account", "内部帐号"},
                     {"Log", "日志"},
                     {"Options", "选项"},
                     {"Help", "帮助"},
                     {"Add Local Account", "添加本地帐号"}};
    // Mail items get images 0..5 and data 100..105, the values the window tests read back as the
    // order.
    for (int i = 0; i < 6; ++i)
        m_bar->InsertBarItem(mail, -1, Local(mailItems[i].english, mailItems[i].chinese), i, 100 + i);
    m_bar->InsertBarItem(tools, -1, Local("Options", "选项"), 3, 200);
    m_bar->InsertBarItem(tools, -1, Local("Help", "帮助"), 4, 201);

    Bind(EVT_OUTBAR_NOTIFY, [this](OutBarEvent& event) {
        m_heard.push_back(BarNotify{event.Code(), event.Index(), event.Text(), event.Folder(), event.Item()});
        event.Accept(m_accept);
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        m_bar->SetSize(GetClientSize());
        event.Skip();
    });
}
