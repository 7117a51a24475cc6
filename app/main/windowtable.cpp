#include "app/main/windowtable.h"

#include <array>

namespace
{

using P = WindowParent;
using M = WindowMade;
using L = HideLink;
using H = OnHide;

constexpr std::array kWindows {
    WindowOwnership { "StudioWindow", P::MainWindow, M::StartUp, L::None, H::Page, true },
    WindowOwnership { "about", P::None, M::StartUp, L::Auto, H::HideRaise, true },
    WindowOwnership { "choosestation", P::MainWindow, M::StartUp, L::Queued, H::HideRaise, true },
    WindowOwnership { "choosevideoio", P::MainWindow, M::StartUp, L::Auto, H::HideRaise, true },
    WindowOwnership { "Options", P::MainWindow, M::StartUp, L::Queued, H::HideRaise, true },
    WindowOwnership { "Info", P::MainWindow, M::StartUp, L::Auto, H::Hide, true },
    WindowOwnership { "swupdate", P::None, M::StartUp, L::Queued, H::HideRaise, true },
    WindowOwnership { "KeyCommands", P::None, M::StartUp, L::Auto, H::HideRaise, true },
    WindowOwnership { "chooseaudioio", P::MainWindow, M::PhaseTwo, L::Auto, H::HideRaise, true },
    WindowOwnership { "addstation", P::MainWindow, M::OnDemandKept, L::Queued, H::HideUpdateChooser, true },
    WindowOwnership { "ChooseURL", P::MainWindow, M::OnDemand, L::Queued, H::DeleteRaise, true },
    WindowOwnership { "choosename", P::MainWindow, M::EveryCall, L::Queued, H::Hide, true },
    WindowOwnership { "Edit", P::MainWindow, M::OnDemand, L::Queued, H::DeleteRaise, true },
    WindowOwnership { "Upload", P::MainWindow, M::OnDemandKept, L::Queued, H::HideRaiseEditor, true },
    WindowOwnership { "asktocall", P::MainWindow, M::OnDemandKept, L::Auto, H::HideRaise, false },
    WindowOwnership { "Player", P::MainWindow, M::OnDemandKept, L::Queued, H::HideRaise, true },
    WindowOwnership { "Answer", P::MainWindow, M::OnDemandKept, L::Queued, H::HideRaise, true },
    WindowOwnership { "LogViewer", P::MainWindow, M::OnDemandKept, L::Queued, H::LogViewerOff, true },
    WindowOwnership { "PreviewWindow", P::MainWindow, M::OnDemand, L::Auto, H::Delete, true },
    WindowOwnership { "ConnectionWizard", P::MainWindow, M::OnDemand, L::None, H::Hide, true },
};

} // namespace

std::span<const WindowOwnership> windowOwnership()
{
    return kWindows;
}

const WindowOwnership* findWindow(std::string_view name)
{
    for (const WindowOwnership& w : kWindows)
        if (w.name == name)
            return &w;
    return nullptr;
}
