/*
 * Loads the about box from its resource and fills its HTML view with a page built from the class's
 * static product strings. A click on the page goes from AboutHtmlWindow to the dialog it sits in,
 * and from there to the application through openLink. The close button and Escape both end the
 * dialog with cancel, whether or not it is modal.
 */
#include "ui/aboutdialog.h"

#include "ui/dialogplace.h"
#include "ui/drovik.h"

#include <wx/xrc/xmlres.h>

const char* const AboutDialog::productName = "Drovik";
const char* const AboutDialog::version = "0.9";
const char* const AboutDialog::makerUrl = "http://www.harnwell.example/";
const char* const AboutDialog::productUrl = "http://drovik.harnwell.example/";

wxIMPLEMENT_DYNAMIC_CLASS(AboutDialog, wxDialog);
wxIMPLEMENT_DYNAMIC_CLASS(AboutHtmlWindow, wxHtmlWindow);

wxBEGIN_EVENT_TABLE(AboutDialog, wxDialog)
    EVT_BUTTON(XRCID("AboutClose"), AboutDialog::onClose)
wxEND_EVENT_TABLE()

AboutDialog::AboutDialog(Drovik* app)
    : app(app)
{
    wxXmlResource::Get()->LoadDialog(this, nullptr, "AboutDialog");
    // Escape closes the box as its close button does.
    SetEscapeId(XRCID("AboutClose"));
    centreOnMainWindow(this);
    // When the resource has no such view, the dialog shows without a page.
    htmlView = wxDynamicCast(FindWindow(XRCID("AboutHtml")), wxHtmlWindow);
    if (!htmlView)
        return;
    // One size per HTML font size 1 to 7, so the title's size='5' gets 16.
    static const int sizes[7] = {7, 8, 10, 12, 16, 22, 30};
    htmlView->SetFonts(wxString(), wxString(), sizes);
    htmlView->SetPage(buildPage());
}

AboutDialog::~AboutDialog() = default;

wxString AboutDialog::buildPage()
{
    const wxString product = productUrl;
    wxString productText = product;
    // Only the shown text loses the trailing "/"; the link keeps it.
    productText.RemoveLast();

    // Each "%%" turns into "%" in Format, and the two "%s" take productName and then version, in
    // that order.
    const wxString page =
        "<html><body><img src='icons/help_head.png' width='355' height='55'><br>"
        "<div align='center'> <b><font size='5'>Welcome to %s</font></b><br> "
        "<font size='3'>A product of <a href='"
        + wxString(makerUrl)
        + "'>Harnwell</a></font></div><font size='4'><br><br><br><br><br>"
          "<table cellpadding='2' cellspacing='0'> <tr>  "
          "<td width='0%%' align='left'><b>Version:</b></td>  "
          "<td width='70%%' align='left'>%s</td> </tr> <tr>  "
          "<td width='0%%' align='left'><b>Website:</b></td>  "
          "<td width='70%%' align='left'><a href='"
        + product + "'>" + productText
        + "</a>  </td> </tr></table></font></body></html>";
    return wxString::Format(page, productName, version);
}

void AboutDialog::openLink(const wxString& address)
{
    // A bare dialog, made by class name, has no application, so its link clicks do nothing.
    if (app)
        app->openUrl(address);
}

// The close button ends the dialog as the cancel command would.
void AboutDialog::onClose(wxCommandEvent&)
{
    if (IsModal()) {
        EndModal(wxID_CANCEL);
    } else {
        // The modeless dialog is hidden rather than destroyed, with the same return code.
        SetReturnCode(wxID_CANCEL);
        Hide();
    }
}

AboutHtmlWindow::~AboutHtmlWindow() = default;

void AboutHtmlWindow::OnLinkClicked(const wxHtmlLinkInfo& link)
{
    wxWindow* parent = GetParent();
    // The parent's run-time class is checked before the cast, so a view placed in any other window
    // ignores clicks.
    if (parent && parent->GetClassInfo()->IsKindOf(wxCLASSINFO(AboutDialog)))
        static_cast<AboutDialog*>(parent)->openLink(link.GetHref());
}
