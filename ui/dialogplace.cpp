#include "ui/dialogplace.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace {

// The start of a span of length size centred on the span [from, from + length), moved
// inside [low, low + room) where it fits, else to low.
int centredStart(int from, int length, int size, int low, int room)
{
    const int start = from + (length - size) / 2;
    return std::max(low, std::min(start, low + room - size));
}

}  // namespace

void centreOnMainWindow(wxTopLevelWindow* dialog)
{
    wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (!main || main == dialog || !main->IsShown()) {
        dialog->CentreOnScreen();
        return;
    }
    const int index = wxDisplay::GetFromWindow(main);
    const wxRect over = main->GetScreenRect();
    const wxRect screen = wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetClientArea();
    if (!over.Intersects(screen)) {
        dialog->CentreOnScreen();
        return;
    }
    const wxSize size = dialog->GetSize();
    dialog->Move(centredStart(over.x, over.width, size.x, screen.x, screen.width),
                 centredStart(over.y, over.height, size.y, screen.y, screen.height));
}
