// The program's entry point: the toolkit's start-up checks its build options and
// creates the application object.
#include "ui/drovik.h"

wxIMPLEMENT_APP(Drovik);
