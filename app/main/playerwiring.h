#pragma once
// How the sound-file player is wired to the live window and the controller (the main window's
// part, also used by the tests).

class CLiveLib;
class Player;
class StudioWindow;

// The window's requests to the live window, the controller's and the live window's reports to
// the window. studio may be null (no live window: nothing plays).
void wirePlayer(Player* player, CLiveLib* lib, StudioWindow* studio);
