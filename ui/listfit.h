// Keeps every cell of a report list readable in its dialog.
#pragma once

class wxDialog;
class wxListCtrl;

// Widens the list, and its dialog with it, until all its columns show side by side, as
// far as the screen leaves room. The caller places the dialog afterwards.
void fitDialogToList(wxDialog* dialog, wxListCtrl* list);

// While the pointer rests on a cell whose text does not show in full (its column is too
// narrow, or part of it lies outside the visible area), the list's tooltip is that text.
void showCutTextOnHover(wxListCtrl* list);
