#pragma once
// Who owns which satellite window of the main window: when it is made and what its hide request
// does. The main window enables a window's menu entry only when that window is built.

#include <span>
#include <string_view>

enum class WindowMade { StartUp, PhaseTwo, OnDemand, OnDemandKept, EveryCall };
enum class WindowParent { MainWindow, None };
enum class OnHide { Page, Hide, HideRaise, HideRaiseEditor, HideUpdateChooser, Delete, DeleteRaise, LogViewerOff };
enum class HideLink { None, Auto, Queued };

struct WindowOwnership {
    std::string_view name; // the window's class
    WindowParent parent;
    WindowMade made;
    HideLink link;
    OnHide onHide;
    bool built; // its class exists in this program
};

std::span<const WindowOwnership> windowOwnership();
const WindowOwnership* findWindow(std::string_view name);
