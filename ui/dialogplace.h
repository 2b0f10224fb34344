// Where the program's dialogs open: over the window that asks.
#pragma once

class wxTopLevelWindow;

// Centres the dialog on the application's main window (its top window) when that is
// shown and lies on a display, else on the screen; the dialog stays whole on that
// display as far as it fits. The dialog keeps its parent (none for most dialogs).
void centreOnMainWindow(wxTopLevelWindow* dialog);
