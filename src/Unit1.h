// The main window: start-up, the full-screen playback cycle and double-click to end.
#pragma once

#include "ShowCycle.h"
#include "media/MediaDevice.h"

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Platform;

// Where the picture goes: the whole window, set when the window is shown.
extern TRect VideoRect;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window and its components, then runs FormCreate as the last act of creation.
    TForm1(Platform& platform, std::unique_ptr<MediaDevice> device, QWidget* parent = nullptr);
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

protected:
    void showEvent(QShowEvent* event) override;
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

    Platform& platform_;
    bool shown_ = false;
    // Whether a clip is open and playing; false after a failed open.
    bool clipOpen_ = false;
    // An open is under way (it may deliver input while it waits); the window is closing.
    bool opening_ = false;
    bool closing_ = false;
    // Failed opens in a row, the retry wait and the stall watch.
    ShowCycle cycle_;
};

extern TForm1* Form1;
