// Program entry: the application, its title and the main window.
#include "Unit1.h"
#include "media/mpv/MpvMediaDevice.h"
#include "app/Application.h"
#include "fleet/StatusFolder.h"
#include "platform/QtPlatform.h"
#include "platform/session/SessionEnvironment.h"
#include "stick/StickWatch.h"
#include "version.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Exit code when no display can be reached (EX_UNAVAILABLE from sysexits.h): the session is
// not ready yet, so a service manager may start the player again later.
constexpr int kExitNoDisplay = 69;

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
    Application application(appArgc, argv);
    Application::setTitle(LUMILOOP_TITLE);

    QtPlatform platform(sessionBus);
    // Under the package's service, new clips also come from USB sticks: what an interrupted copy
    // left is finished or cleared before the show reads its folder.
    const bool sticks = StickWatch::enabled();
    if (sticks) {
        const std::string exe = platform.moduleFileName();
        StickWatch::recover(exe.substr(0, exe.find_last_of('/') + 1));
    }
    auto device = std::make_unique<MpvMediaDevice>();
    MpvMediaDevice* const media = device.get();
    Form1 = new TForm1(platform, std::move(device), LUMILOOP_TITLE);
    platform.setWindow(Form1);
    Application::setMainWindow(Form1);
    // Under the package's service, what the screen shows goes into a status folder for the office.
    std::unique_ptr<StatusFolder> status =
        StatusFolder::forService(Form1->AppFolder, Form1, [media] { return media->glPicture(); });
    if (status) {
        status->listRead(Form1->VideoList, false);
        Form1->setShowObserver(status.get());
    }
    std::unique_ptr<StickWatch> stickWatch;
    if (sticks) {
        stickWatch = std::make_unique<StickWatch>(
            Form1->AppFolder, Form1, [] { Form1->clipsChanging(); }, [] { Form1->reloadRequested(); });
    }

    application.run();

    stickWatch.reset();
    Form1->setShowObserver(nullptr);
    status.reset();
    delete Form1;
    return 0;
}
