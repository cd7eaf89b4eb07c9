// Program entry: the application, its title and the main window.
#include "Unit1.h"
#include "media/MpvMediaDevice.h"
#include "platform/Application.h"
#include "platform/QtPlatform.h"
#include "version.h"

int main(int argc, char** argv)
{
    // Arguments are ignored, toolkit options included: the executable's own folder decides
    // what plays and how.
    int appArgc = argc > 0 ? 1 : 0;
    Application application(appArgc, argv);
    Application::setTitle(LUMILOOP_TITLE);

    QtPlatform platform;
    Form1 = new TForm1(platform, std::make_unique<MpvMediaDevice>());
    Application::setMainWindow(Form1);

    application.run();

    delete Form1;
    return 0;
}
