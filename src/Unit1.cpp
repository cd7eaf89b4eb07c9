// SPDX-License-Identifier: GPL-2.0-or-later
// The main window: start-up, the full-screen playback cycle and double-click to end.
#include "Unit1.h"

#include "fsapi.h"
#include "app/ErrorReport.h"
#include "fleet/ShowObserver.h"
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
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

TRect VideoRect;

namespace {

// How long the show waits for the storage to say whether a clip is there: it answers at once
// unless it hangs, and then the clip counts as there (and fails, or plays, as it will).
constexpr std::chrono::milliseconds kLookBound{200};

void makeBlack(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

TForm1::TForm1(Platform& platform, std::unique_ptr<MediaDevice> device, std::string title, Options options,
               QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      mp1(std::move(device)),
      platform_(platform),
      title_(std::move(title)),
      unattended_(options.unattended),
      ownReport_(options.failures ? nullptr
                                  : std::make_unique<ErrorReport>(
                                        title_, this, unattended_ ? ErrorReport::Mode::Banner : ErrorReport::Mode::Box)),
      failures_(options.failures ? *options.failures : *ownReport_),
      guard_(failures_)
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
        mp1->setProgressListener(guard_.wrap([this] { clipMayHaveEnded(); }));
    }

    tmr1 = new QTimer(this);
    tmr1->setObjectName(QStringLiteral("tmr1"));
    tmr1->setInterval(ShowCycle::kTickMs);
    connect(tmr1, &QTimer::timeout, this, guard_.wrap([this] { tmr1Timer(); }));

    guard_.run([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // The device draws into pnl1: close it while the panel still exists. A walk under way is
    // dropped with walk_: its thread ends on its own, nothing waits for the storage.
    mp1.reset();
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
        guard_.run([this] { FormShow(); });
    }
}

void TForm1::FormShow()
{
    coverPrimaryScreen();
    platform_.onPrimaryScreenChanged(guard_.wrap([this] { followPrimaryScreen(); }));
    // Some window managers (xfwm4) move a full-screen window below their panels once another
    // program's window takes the focus: looked at as FocusTakeBackRule's cadence says.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, guard_.wrap([this](Qt::ApplicationState state) {
        focusRule_.focusChanged();
        if (state == Qt::ApplicationActive) return;
        QTimer::singleShot(FocusTakeBackRule::kFirstLookMs, this, guard_.wrap([this] { takeFocusBackIfCovered(); }));
    }));

    platform_.onReloadRequested(guard_.wrap([this] { reloadRequested(); }));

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
    notePlayed(VideoList[static_cast<std::size_t>(VideoIndex)]);
    showIsUp(statusOfPlaying());
    clipOpen_ = true;
    cycle_.clipStarted();
    if (observer_) observer_->clipStarted(VideoList[static_cast<std::size_t>(VideoIndex)]);
}

void TForm1::tmr1Timer()
{
    platform_.notifyServiceAlive();
    // While another program has the focus, a look now and then whether the show was put below.
    if (qGuiApp->applicationState() != Qt::ApplicationActive && focusRule_.lookOnTick()) takeFocusBackIfCovered();
    if (opening_ || closing_) return;
    takeFinishedWalk();
    if (!clipOpen_) {
        // The last open failed and was reported (or its clip was gone): go on with the next entry.
        const Boundary boundary = atClipBoundary();
        if (boundary == Boundary::Hold) return;
        // A new list starts afresh, whatever the old list's failures were.
        if (boundary == Boundary::SameList && cycle_.spendRetryTick()) return;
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
    takeFinishedWalk();
    // The ticks play on once the new list is read; the last picture stays meanwhile.
    if (atClipBoundary() == Boundary::Hold) return;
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
    std::vector<std::pair<std::string, std::string>> failures;  // text, what the file is
    const auto reportFailures = qScopeGuard([this, &failures] {
        for (const auto& [text, detail] : failures) failures_.report(text, detail);
    });
    for (;;) {
        VideoIndex = ShowCycle::wrap(VideoIndex, VideoList.size());
        const std::string path = VideoList[static_cast<std::size_t>(VideoIndex)];
        // Unattended, a clip deleted or renamed since the list was read (a sync, a stick, a
        // person) is no failure: the folder is read again and the show goes on with what it
        // holds now, with the last picture up meanwhile.
        if (unattended_ && lookAtFile(path, kLookBound).state == FileFacts::State::Gone) {
            clipVanished();
            return;
        }
        try {
            PlayCurrentVideo();
            return;
        } catch (const MediaError& error) {
            if (closing_) return;
            if (unattended_) {
                // Gone while it opened; otherwise the journal hears what the file is.
                const FileFacts facts = lookAtFile(path, kLookBound);
                if (facts.state == FileFacts::State::Gone) {
                    clipVanished();
                    return;
                }
                failures.emplace_back(error.what(), facts.description);
            } else {
                failures.emplace_back(error.what(), std::string());
            }
            noteFailed(path);
            // The status folder gets the journal's line for the failure.
            if (observer_) {
                const auto& [text, detail] = failures.back();
                observer_->clipFailed(path, detail.empty() ? text : text + " (" + detail + ")");
            }
        }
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
        guard_.run([this] { pnl1DblClick(); });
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
    platform_.claimScreen(guard_.wrap([this] { replacedByAnotherShow(); }));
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
    // A change announced before this request belongs to it.
    if (clipsChangingPosted_.exchange(false)) reload_.clipsChanging();
    if (reload_.requested() == ListReload::Walk::Start) startWalk();
}

void TForm1::clipsChanging() noexcept
{
    clipsChangingPosted_ = true;
}

void TForm1::clipVanished()
{
    clipOpen_ = false;
    if (reload_.vanished(VideoList, static_cast<std::size_t>(VideoIndex)) == ListReload::Walk::Start) startWalk();
    // Counted as a failed open: a folder whose clips are all gone (and stays so: an empty walk
    // keeps the old list) is retried at the slow pace, not walked at every tick.
    cycle_.openBegins(VideoList.size());
    if (cycle_.retryWaiting())
        showIsUp("no clip could be opened, retrying every " +
                 std::to_string(ShowCycle::kRetryTicks * ShowCycle::kTickMs / 1000) + " s");
}

void TForm1::startWalk()
{
    walk_ = std::make_unique<FolderWalk>(AppFolder);
}

void TForm1::takeFinishedWalk()
{
    if (!walk_) return;
    std::optional<std::vector<std::string>> list = walk_->take();
    if (!list) return;
    walk_.reset();
    if (reload_.walked(std::move(*list)) == ListReload::Walk::Start) startWalk();
}

TForm1::Boundary TForm1::atClipBoundary()
{
    if (clipsChangingPosted_.exchange(false)) reload_.clipsChanging();
    ListReload::Boundary boundary = reload_.atBoundary(VideoList);
    if (boundary.hold) return Boundary::Hold;
    if (!boundary.list) return Boundary::SameList;
    VideoList = std::move(*boundary.list);
    if (observer_) observer_->listRead(VideoList, true);
    // playNextEntry steps on from here: onto the first entry, or the one after the clip that
    // played before a vanished one.
    VideoIndex = boundary.index;
    cycle_ = ShowCycle();
    std::erase_if(failing_, [this](const std::string& path) {
        return std::find(VideoList.begin(), VideoList.end(), path) == VideoList.end();
    });
    return Boundary::NewList;
}

void TForm1::noteFailed(const std::string& path)
{
    if (std::find(failing_.begin(), failing_.end(), path) == failing_.end()) failing_.push_back(path);
}

void TForm1::notePlayed(const std::string& path)
{
    std::erase(failing_, path);
}

std::string TForm1::statusOfPlaying() const
{
    std::string status =
        "playing " + std::to_string(VideoList.size()) + (VideoList.size() == 1 ? " clip" : " clips");
    if (failing_.empty()) return status;
    status += "; " + std::to_string(failing_.size()) + " could not be played: ";
    for (std::size_t i = 0; i < failing_.size(); ++i) {
        std::string name = failing_[i];
        if (name.compare(0, AppFolder.size(), AppFolder) == 0) name.erase(0, AppFolder.size());
        status += (i ? ", " : "") + name;
    }
    return status;
}
