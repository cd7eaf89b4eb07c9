// SPDX-License-Identifier: GPL-2.0-or-later
// The main window: start-up, the full-screen playback cycle and double-click to end.
#pragma once

#include "FocusTakeBackRule.h"
#include "FileFacts.h"
#include "FolderWalk.h"
#include "ListReload.h"
#include "ShowCycle.h"
#include "app/HandlerGuard.h"
#include "media/MediaDevice.h"

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ErrorReport;
class Platform;
class ShowObserver;

// Where the picture goes: the whole window, set when the window is shown.
extern TRect VideoRect;

// How the window runs the show.
struct FormOptions {
    // The package's service runs the show and nobody stands at the screen: failures never
    // wait for a click (they show in a banner that leaves by itself), and a clip that is gone
    // from the folder when its turn comes is no failure: the list is read again at once.
    bool unattended = false;
    // Where failures go; none: the window's own report (a box, or under the service a banner).
    FailureSink* failures = nullptr;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    using Options = FormOptions;

    // Builds the window and its components, then runs FormCreate as the last act of creation.
    // `title` is the caption of the boxes the window shows.
    TForm1(Platform& platform, std::unique_ptr<MediaDevice> device, std::string title, Options options = {},
           QWidget* parent = nullptr);
    ~TForm1() override;

    QWidget* pnl1 = nullptr;           // the black video surface filling the window
    std::unique_ptr<MediaDevice> mp1;  // the media player; its picture goes into pnl1
    QTimer* tmr1 = nullptr;            // the 100 ms ticker, off until the window shows

    std::vector<std::string> VideoList;  // full paths of the clips, in show order
    std::string AppFolder;               // the executable's folder, ending in "/"
    std::int32_t VideoIndex = 0;         // the entry being played

    void FormCreate();
    void FormShow();
    void tmr1Timer();
    void pnl1DblClick();
    void PlayCurrentVideo();
    // Reading the clip list again (the service manager's request, a stick's clips switched in):
    // the folder is walked on a thread of its own, and the new list takes over at the next clip
    // boundary, so the screen never leaves the show.
    void reloadRequested();
    // The folder's clips are about to change under the show (a stick's clips switched in, old ones
    // removed): until the walk that follows is read, a clip boundary holds the last picture
    // rather than open a clip that may be gone. Callable from any thread; reloadRequested()
    // follows once the change is made.
    void clipsChanging() noexcept;
    // The guard this window's handlers run in: for the callbacks others hand into the window.
    const HandlerGuard& handlerGuard() const { return guard_; }
    // Who is told what the show does (its status folder); none by default.
    void setShowObserver(ShowObserver* observer) { observer_ = observer; }

protected:
    void showEvent(QShowEvent* event) override;
    // Only a double-click ends the show: a window manager's close request (Alt+F4, a taskbar's
    // close, WM_DELETE_WINDOW) is refused, as every other key and click is.
    void closeEvent(QCloseEvent* event) override;
    // Nor does a window manager's minimize (a shortcut, a taskbar): the window comes back at once.
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Advances to the next entry and plays from there.
    void playNextEntry();
    // Plays the entry at VideoIndex, or the first after it that opens.
    void playFromCurrentEntry();
    // The device learned that the clip may have ended.
    void clipMayHaveEnded();
    // Closes the ended clip and plays the next entry.
    void endClip();
    // Places the window over the primary screen and the picture over the window.
    void coverPrimaryScreen();
    // The primary screen changed while the show runs: cover it again; the show goes on.
    void followPrimaryScreen();

    // The show is up and doing its job (playing, or retrying a folder where nothing opens):
    // tells the service manager so, with `status`, and takes the screen from an earlier show.
    void showIsUp(const std::string& status);
    // Another show has taken the screen: this one ends as on a double-click (exit code 0).
    void replacedByAnotherShow();
    // The show has lost the focus: takes it back when it lies below another window (bounded).
    void takeFocusBackIfCovered();
    FocusTakeBackRule focusRule_;

    // What a clip boundary does about the reload (see ListReload).
    enum class Boundary { Hold, SameList, NewList };
    Boundary atClipBoundary();
    // Reads the walk under way once it has ended; starts the next one when the rule says so.
    void takeFinishedWalk();
    void startWalk();
    // The clip at VideoIndex is gone from the folder (unattended): read the folder again at once.
    void clipVanished();
    // The clips that failed and have not played since, by their names below the folder, for the
    // service's status.
    std::string statusOfPlaying() const;
    void noteFailed(const std::string& path);
    void notePlayed(const std::string& path);

    ListReload reload_;
    // The walk under way, if any: dropped, never waited for, when the window goes.
    std::unique_ptr<FolderWalk> walk_;
    // Set by clipsChanging() on any thread; read into reload_ on the GUI thread.
    std::atomic<bool> clipsChangingPosted_{false};
    bool screenClaimed_ = false;
    std::vector<std::string> failing_;  // full paths, in the order they failed

    Platform& platform_;
    ShowObserver* observer_ = nullptr;
    const std::string title_;  // caption of the boxes this window shows
    const bool unattended_;
    std::unique_ptr<ErrorReport> ownReport_;  // when no sink was given
    FailureSink& failures_;
    // Every slot, timer and callback that reaches a handler of this window goes through it.
    const HandlerGuard guard_;
    bool shown_ = false;
    // Whether a clip is open and playing; false after a failed open.
    bool clipOpen_ = false;
    // An open is under way (it may deliver input while it waits); the window is closing.
    bool opening_ = false;
    bool closing_ = false;
    // Failed opens in a row, the retry wait and the stall watch.
    ShowCycle cycle_;
};
