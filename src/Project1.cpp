// Program entry: the application, its title and the main window.
#include "Unit1.h"
#include "media/MpvMediaDevice.h"
#include "platform/Application.h"
#include "platform/QtPlatform.h"
#include "version.h"

int main(int argc, char** argv)
{
    // Arguments are ignored: the executable's own folder decides what plays.
    Application application(argc, argv);
    Application::setTitle(LUMILOOP_TITLE);

    QtPlatform platform;
    Form1 = new TForm1(platform, std::make_unique<MpvMediaDevice>());
    Application::setMainWindow(Form1);

    application.run();

    delete Form1;
    return 0;
}
