#pragma once
// How the audio editor is wired to the live window and the controller (the main window's part,
// also used by the tests).

class CLiveLib;
class Edit;
class StudioWindow;

// The editor's requests to the live window and the controller, and their reports to the
// editor. studio may be null (no live window: nothing plays).
void wireEditor(Edit* edit, CLiveLib* lib, StudioWindow* studio);
