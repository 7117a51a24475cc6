#pragma once
// What the editor's file actions ask of the program outside the window: the channel count of a
// list (the controller asks the user when the items differ), the preview of a level change on
// the file player, and the platform's share facility. The main window sets them when it makes
// the editor; without them a list takes the most channels of its items, nothing is previewed
// and nothing is shared.

#include "engine/soundfile/playlist.h"

#include <QString>

#include <functional>

class EditHistory;
class EditSession;

struct EditorHooks {
    std::function<int(const PlaylistItem* items, int count)> askChannels; // 0 = cancelled
    std::function<void(int db)> previewLevel;
    std::function<void(const QString& path, const QString& type)> share;
};

void setEditorHooks(EditorHooks hooks);
const EditorHooks& editorHooks();

// The edit session behind the window's history, or null.
EditSession* editSessionOf(EditHistory* history);
