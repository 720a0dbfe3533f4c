// What the module shows the user: the settings dialog, About and the file's
// information. Windows dialogs; natively there is no user interface, and
// EditSettings leaves the settings as they are.
#pragma once

#include "winamp2/settings.h"
#include "winamp2/winamp2_abi.h"

struct Decoder;

// True when the user confirmed new values into `settings`.
bool EditSettings(WaHwnd parent, HINSTANCE instance, PlaySettings* settings);
void ShowAbout(WaHwnd parent, const char* description);
void ShowSoundInfo(WaHwnd parent, const Decoder* dec);
