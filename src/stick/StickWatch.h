// SPDX-License-Identifier: GPL-2.0-or-later
// New clips from a USB stick: watches the mounts, copies a stick's clips into the show folder on a
// thread of its own, and tells the person at the screen what happens, in a banner over the show.
#pragma once

#include "stick/StickPlan.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class QLabel;
class QSocketNotifier;
class QTimer;
class QWidget;

class StickWatch : public QObject {
public:
    // Whether the show takes clips from sticks: only when the package's service starts it, which
    // sets LUMILOOP_STICK_UPDATES=1. A player started by hand (the portable way) never does.
    static bool enabled();
    // At start, before the show reads its folder: finishes or clears what an interrupted copy
    // left in `showFolder`, and says so on stderr.
    static void recover(const std::string& showFolder);

    // Watches the mounts of this user's sticks for the show playing `showFolder` in `window`.
    // `changing` is called on the copying thread just before the folder's clips change (so the
    // show opens none of them meanwhile); `switched` on the GUI thread once the folder holds the
    // new set.
    StickWatch(std::string showFolder, QWidget* window, std::function<void()> changing,
               std::function<void()> switched);
    ~StickWatch() override;
    StickWatch(const StickWatch&) = delete;
    StickWatch& operator=(const StickWatch&) = delete;

private:
    struct Shared;
    struct Message {
        std::string text;
        bool log = false;       // also to stderr (the journal)
        bool final = false;     // the stick's job has ended
        bool switched = false;  // ... with the folder on the new set
    };

    void mountsChanged();
    void startNext();
    void received(const StickMount& mount, const Message& message);
    void show(const std::string& text);
    void place();
    bool eventFilter(QObject* watched, QEvent* event) override;
    static void work(std::shared_ptr<Shared> shared, StickMount mount, std::string showFolder);

    std::string showFolder_;
    std::string user_;
    QWidget* window_;
    std::function<void()> switched_;
    QLabel* banner_ = nullptr;
    QTimer* hideTimer_ = nullptr;
    int mountinfo_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<StickMount> present_;  // the sticks mounted now
    std::set<int> handled_;            // their mount ids that have been looked at
    std::deque<StickMount> queue_;
    bool busy_ = false;
    StickMount current_;  // the stick the banner speaks of
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};
