// The about box: a small HTML page whose links open in the member's web browser.
#pragma once

#include <wx/dialog.h>
#include <wx/html/htmlwin.h>

class Drovik;

class AboutDialog : public wxDialog
{
public:
    AboutDialog() = default;              // bare dialog, for creation by class name
    explicit AboutDialog(Drovik* app);
    ~AboutDialog() override;

    // The page that the view shows.
    static wxString buildPage();
    // Hands a clicked link to the application, which opens it in the browser.
    void openLink(const wxString& address);

    static const char* const productName;
    static const char* const version;
    static const char* const makerUrl;    // the maker's home page, ending in "/"
    static const char* const productUrl;  // the product's home page, ending in "/"

private:
    void onClose(wxCommandEvent& event);

    Drovik* app = nullptr;
    wxHtmlWindow* htmlView = nullptr;

    wxDECLARE_DYNAMIC_CLASS(AboutDialog);
    wxDECLARE_EVENT_TABLE();
};

// The view of the about page; a link click goes to the AboutDialog it sits in, and the
// view never loads the address itself.
class AboutHtmlWindow : public wxHtmlWindow
{
public:
    AboutHtmlWindow() = default;
    ~AboutHtmlWindow() override;

    void OnLinkClicked(const wxHtmlLinkInfo& link) override;

private:
    wxDECLARE_DYNAMIC_CLASS(AboutHtmlWindow);
};
