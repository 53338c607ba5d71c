// ostrel: the skinned window launcher players start instead of the game.
#include "app/ostrel_app.h"

wxIMPLEMENT_APP(EL_OstrelApp);
