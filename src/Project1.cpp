// SPDX-License-Identifier: GPL-2.0-or-later
// Program entry: the application, its title and the main window.
#include "Unit1.h"
#include "media/mpv/MpvMediaDevice.h"
#include "app/Application.h"
#include "app/PluginFolders.h"
#include "fleet/StatusFolder.h"
#include "platform/QtPlatform.h"
#include "platform/session/SessionEnvironment.h"
#include "stick/LavfClipOpener.h"
#include "stick/StickWatch.h"
#include "version.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Exit code when no display can be reached (EX_UNAVAILABLE from sysexits.h): the session is
// not ready yet, so a service manager may start the player again later.
constexpr int kExitNoDisplay = 69;
// Exit code when another program has destroyed the show's window (EX_TEMPFAIL): nothing of the
// show can be seen or reached any more, and a service manager starts it again.
constexpr int kExitWindowGone = 75;

}  // namespace

int main(int argc, char** argv)
{
    const std::string sessionBus = SessionEnvironment::applyToProcess();
    // Without a display Qt would abort the process (and leave a core dump); this is no crash.
    if (const auto problem = SessionEnvironment::displayProblem()) {
        std::fprintf(stderr, "lumiloop: %s\n", problem->c_str());
        return kExitNoDisplay;
    }

    // Arguments are ignored, toolkit options included: the executable's own folder decides
    // what plays and how.
    int appArgc = argc > 0 ? 1 : 0;
    {
        std::error_code error;
        const std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
        PluginFolders::restrict(exe.substr(0, exe.find_last_of('/') + 1));
    }
    Application application(appArgc, argv, LUMILOOP_TITLE);
    PluginFolders::restrictAgain();

    QtPlatform platform(sessionBus);
    // A service manager that watches the show (the package's service: it hands the show its
    // notification socket) means nobody stands at the screen.
    TForm1::Options options;
    options.unattended = std::getenv("NOTIFY_SOCKET") != nullptr;
    // Under the package's service, new clips also come from USB sticks: what an interrupted copy
    // left is finished or cleared before the show reads its folder.
    const bool sticks = StickWatch::enabled();
    if (sticks) {
        const std::string exe = platform.moduleFileName();
        StickWatch::recover(exe.substr(0, exe.find_last_of('/') + 1));
    }
    auto device = std::make_unique<MpvMediaDevice>();
    MpvMediaDevice* const media = device.get();
    auto Form1 = std::make_unique<TForm1>(platform, std::move(device), LUMILOOP_TITLE, options);
    platform.setWindow(Form1.get());
    platform.onWindowGone([&platform] {
        std::fprintf(stderr, "lumiloop: the show's window was destroyed by another program; ending\n");
        platform.exitProcess(kExitWindowGone);
    });
    // Under the package's service, what the screen shows goes into a status folder for the office.
    std::unique_ptr<StatusFolder> status =
        StatusFolder::forService(Form1->AppFolder, Form1.get(), [media] { return media->glPicture(); });
    if (status) {
        status->listRead(Form1->VideoList, false);
        Form1->setShowObserver(status.get());
    }
    // The stick's watch is the window's: it goes before the window, and once it has gone its
    // copying thread reaches nothing of the window. What it calls in the window goes through the
    // window's guard.
    std::unique_ptr<StickWatch> stickWatch;
    if (sticks) {
        TForm1* form = Form1.get();
        stickWatch = std::make_unique<StickWatch>(form->AppFolder, form, std::make_shared<LavfClipOpener>(),
                                                  [form] { form->clipsChanging(); },
                                                  form->handlerGuard().wrap([form] { form->reloadRequested(); }));
    }

    application.run(*Form1);

    stickWatch.reset();
    Form1->setShowObserver(nullptr);
    status.reset();
    Form1.reset();
    return 0;
}
