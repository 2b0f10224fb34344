// The program's entry point. The character locale comes from the environment before the
// toolkit starts, so that the arguments, the environment and the names of files are read
// in the member's encoding from the first.
#include "service/environment.h"
#include "ui/drovik.h"

wxIMPLEMENT_APP_NO_MAIN(Drovik);

int main(int argc, char** argv)
{
    wxDISABLE_DEBUG_SUPPORT();
    environment::useCharacterLocale();
    return wxEntry(argc, argv);
}
