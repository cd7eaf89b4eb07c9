// The main window: start-up, the full-screen playback cycle and double-click to end.
#include "Unit1.h"

#include "fsapi.h"
#include "app/Application.h"
#include "platform/Platform.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <utility>
#include <string>

TForm1* Form1 = nullptr;
TRect VideoRect;

namespace {

void makeBlack(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

TForm1::TForm1(Platform& platform, std::unique_ptr<MediaDevice> device, std::string title, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      mp1(std::move(device)),
      platform_(platform),
      title_(std::move(title))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    makeBlack(this);
    move(732, 70);
    resize(963, 525);

    pnl1 = new QWidget(this);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    makeBlack(pnl1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnl1);
    pnl1->installEventFilter(this);

    if (mp1) {
        mp1->setDisplay(pnl1);
        // The device tells when the clip may have reached its end: the next clip starts then,
        // not at the next tick.
        mp1->setProgressListener([this] { Application::guarded([this] { clipMayHaveEnded(); }); });
    }

    tmr1 = new QTimer(this);
    tmr1->setObjectName(QStringLiteral("tmr1"));
    tmr1->setInterval(ShowCycle::kTickMs);
    connect(tmr1, &QTimer::timeout, this, [this] { Application::guarded([this] { tmr1Timer(); }); });

    Application::guarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // The device draws into pnl1: close it while the panel still exists.
    mp1.reset();
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::FormCreate()
{
    const std::string exe = platform_.moduleFileName();
    AppFolder = exe.substr(0, exe.find_last_of('/') + 1);

    const ScreenSize screen = platform_.primaryScreenSize();
    platform_.setCursorPos(screen.width, screen.height);

    VideoList.clear();
    ScanVideoFiles(AppFolder, VideoList);
    VideoIndex = 0;

    if (VideoList.empty()) {
        platform_.messageBox(title_, "no videos found in:\n\r" + AppFolder);
        platform_.exitProcess(0);
    }
    // The device can start on the first clip while the window comes up.
    if (mp1 && !VideoList.empty()) mp1->setNextFileName(VideoList.front());
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        Application::guarded([this] { FormShow(); });
    }
}

void TForm1::FormShow()
{
    coverPrimaryScreen();
    platform_.onPrimaryScreenChanged([this] { Application::guarded([this] { followPrimaryScreen(); }); });
    // Some window managers (xfwm4) move a full-screen window below their panels once another
    // program's window takes the focus: looked at a moment after the focus left (the window
    // manager restacks after the focus change), and then on the ticks; see FocusTakeBackRule.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        inactiveTicks_ = 0;
        if (state == Qt::ApplicationActive) return;
        QTimer::singleShot(150, this, [this] { Application::guarded([this] { takeFocusBackIfCovered(); }); });
    });

    platform_.onReloadRequested([this] { Application::guarded([this] { reloadRequested(); }); });

    // The ticker runs and the pointer hides before the first clip opens, so a first clip
    // that fails to open does not leave the show stopped on a black screen.
    tmr1->start();
    platform_.showCursor(false);
    platform_.keepDisplayAwake();

    playFromCurrentEntry();
}

void TForm1::coverPrimaryScreen()
{
    const ScreenSize screen = platform_.primaryScreenSize();
    QPoint origin(0, 0);
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        origin = primary->geometry().topLeft();
        setScreen(primary);
    }
    setGeometry(origin.x(), origin.y(), screen.width, screen.height);
    // Full-screen state lets a window manager put the window above its panels and docks.
    setWindowState(windowState() | Qt::WindowFullScreen);

    VideoRect = TRect{0, 0, width(), height()};
}

void TForm1::followPrimaryScreen()
{
    // A screen of no size is one going away; the show goes on and the window waits for the next.
    const ScreenSize screen = platform_.primaryScreenSize();
    if (screen.width <= 0 || screen.height <= 0) return;
    coverPrimaryScreen();
    if (clipOpen_) mp1->setDisplayRect(VideoRect);
}

void TForm1::PlayCurrentVideo()
{
    // A slow open delivers input while it waits; a tick meanwhile must not open another clip.
    const QScopedValueRollback<bool> opening(opening_, true);

    VideoIndex = ShowCycle::wrap(VideoIndex, VideoList.size());
    mp1->setFileName(VideoList[static_cast<std::size_t>(VideoIndex)]);

    // Counted as failed until open returns: a failing open throws out of this handler.
    clipOpen_ = false;
    cycle_.openBegins(VideoList.size());
    mp1->open();
    // Double-clicked while the open waited: the window is closing, nothing more to play.
    if (closing_) return;
    cycle_.openSucceeded();

    mp1->setDisplayRect(VideoRect);
    mp1->play();
    showIsUp("playing " + std::to_string(VideoList.size()) + (VideoList.size() == 1 ? " clip" : " clips"));
    clipOpen_ = true;
    cycle_.clipStarted();
}

void TForm1::tmr1Timer()
{
    platform_.notifyServiceAlive();
    // While another program has the focus, a look once a second whether the show was put below.
    if (qGuiApp->applicationState() != Qt::ApplicationActive && ++inactiveTicks_ % 10 == 0)
        takeFocusBackIfCovered();
    if (opening_ || closing_) return;
    if (!clipOpen_) {
        // The last open failed and was reported: go on with the next entry.
        if (waitingForNewList()) return;
        // A new list starts afresh: its first entry now, whatever the old list's failures were.
        if (takeReloadedList())
            cycle_ = ShowCycle();
        else if (cycle_.spendRetryTick())
            return;
        playNextEntry();
        return;
    }

    const Progress reading = mp1->progress();
    if (!reading.ended() && !cycle_.stalledAfterTick(reading)) return;
    endClip();
}

// The same end rule as on a tick, at the moment the device learned of the end. The tick still
// bounds the reaction when no such word comes.
void TForm1::clipMayHaveEnded()
{
    if (opening_ || closing_ || !clipOpen_) return;
    if (mp1->progress().ended()) endClip();
}

void TForm1::endClip()
{
    mp1->close();
    clipOpen_ = false;
    // The ticks play on once the new list is read; the last picture stays meanwhile.
    if (waitingForNewList()) return;
    takeReloadedList();
    playNextEntry();
}

void TForm1::playNextEntry()
{
    VideoIndex = ShowCycle::next(VideoIndex, VideoList.size());
    playFromCurrentEntry();
}

// A file that fails to open is reported and the next entry is tried at once, so a run of
// broken files costs no ticks with the last picture frozen. Once a whole round of opens has
// failed in a row, PlayCurrentVideo has set the retry wait: the ticks take over from there.
void TForm1::playFromCurrentEntry()
{
    // Reported once the search is over: a report's box must not come up while a later open
    // waits and delivers events, where its modal loop would hold that open until confirmed.
    std::vector<std::string> failures;
    const auto reportFailures = qScopeGuard([&failures] {
        for (const auto& text : failures) Application::reportError(text);
    });
    for (;;) {
        try {
            PlayCurrentVideo();
            return;
        } catch (const MediaError& error) {
            failures.emplace_back(error.what());
        }
        if (closing_) return;
        if (cycle_.retryWaiting()) {
            showIsUp("no clip could be opened, retrying every " +
                     std::to_string(ShowCycle::kRetryTicks * ShowCycle::kTickMs / 1000) + " s");
            return;
        }
        VideoIndex = ShowCycle::next(VideoIndex, VideoList.size());
    }
}

void TForm1::pnl1DblClick()
{
    closing_ = true;
    // During a slow open (which delivered this double-click) the open gives up at once.
    if (opening_) mp1->cancelOpen();
    close();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The window closes only on its own request (a double-click, a later show taking the screen).
    if (!closing_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || closing_ || !(windowState() & Qt::WindowMinimized)) return;
    // Restored once the window manager has finished minimizing, from the event loop.
    QTimer::singleShot(0, this, [this] {
        if (closing_ || !(windowState() & Qt::WindowMinimized)) return;
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
        show();
        raise();
        activateWindow();
    });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pnl1 && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Application::guarded([this] { pnl1DblClick(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::showIsUp(const std::string& status)
{
    platform_.notifyServiceReady();
    platform_.notifyServiceStatus(status);
    if (screenClaimed_) return;
    screenClaimed_ = true;
    platform_.claimScreen([this] { Application::guarded([this] { replacedByAnotherShow(); }); });
}

void TForm1::replacedByAnotherShow()
{
    if (closing_) return;
    pnl1DblClick();
    // An error box may be up with its own event loop: every loop ends, the program with code 0.
    QCoreApplication::exit(0);
}

void TForm1::takeFocusBackIfCovered()
{
    if (closing_ || !isVisible() || qGuiApp->applicationState() == Qt::ApplicationActive) return;
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (!focusRule_.takeBack(platform_.windowCovered(*this), nowMs)) return;
    raise();
    activateWindow();
}

void TForm1::reloadRequested()
{
    if (reloading_.valid()) {
        // A walk is under way; it may have missed what changed since it began.
        reloadAgain_ = true;
        return;
    }
    reloading_ = std::async(std::launch::async, [folder = AppFolder] {
        std::vector<std::string> list;
        ScanVideoFiles(folder, list);
        return list;
    });
    clipsChanging_ = false;
}

void TForm1::clipsChanging()
{
    clipsChanging_ = true;
}

bool TForm1::waitingForNewList()
{
    // A walk of a folder takes milliseconds; one that hangs (a dead network share) must not
    // hold the show.
    constexpr int kHoldTicks = 5'000 / ShowCycle::kTickMs;
    bool walking = reloading_.valid() && reloading_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (!walking && reloading_.valid() && reloadAgain_) {
        // The walk began before the latest change and may list clips that are gone: walk again.
        reloadAgain_ = false;
        reloading_.get();
        reloadRequested();
        walking = true;
    }
    if (!clipsChanging_ && !walking) {
        heldTicks_ = 0;
        return false;
    }
    return heldTicks_++ < kHoldTicks;
}

bool TForm1::takeReloadedList()
{
    if (!reloading_.valid() || reloading_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    std::vector<std::string> list = reloading_.get();
    if (std::exchange(reloadAgain_, false)) reloadRequested();
    // A folder left without clips keeps the list it had: its files fail and are retried, and
    // the service starts the show again, which shows that the folder has no clips.
    if (list.empty() || list == VideoList) return false;
    VideoList = std::move(list);
    // From the first clip on, as a new start would; playNextEntry steps onto it.
    VideoIndex = -1;
    return true;
}
