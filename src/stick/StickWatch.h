// SPDX-License-Identifier: GPL-2.0-or-later
// New clips from a USB stick, the part that lives with the window: watches the mounts, runs each
// stick's update (StickUpdate) on a thread of its own and shows its words in a banner over the
// show.
#pragma once

#include "stick/ClipOpener.h"
#include "stick/StickPlan.h"

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

    // The sticks mounted now; by default this user's, from /proc/self/mountinfo. Called on the
    // GUI thread and on the copying thread.
    using StickList = std::function<std::vector<StickMount>()>;

    // Watches the sticks for the show playing `showFolder` in `window`, which must outlive the
    // watch. `changing` is called on the copying thread just before the folder's clips change (so
    // the show opens none of them meanwhile); `switched` on the GUI thread once the folder holds
    // the new set. Neither is called once the watch is gone.
    StickWatch(std::string showFolder, QWidget* window, std::shared_ptr<ClipOpener> opener,
               std::function<void()> changing, std::function<void()> switched, StickList sticks = {});
    // Cancels a copy under way and waits a moment for its thread; a thread still held by a stick
    // that stopped answering is left to end by itself, and what it finds is dropped: the folder
    // keeps the old set and nothing reaches the window.
    ~StickWatch() override;
    StickWatch(const StickWatch&) = delete;
    StickWatch& operator=(const StickWatch&) = delete;

private:
    struct Shared;
    struct Message {
        std::string text;
        bool final = false;    // the stick's job has ended
        bool changed = false;  // ... and the folder's clips may have changed
    };

    void mountsChanged();
    void startNext();
    void received(const StickMount& mount, const Message& message);
    void show(const std::string& text);
    void place();
    bool eventFilter(QObject* watched, QEvent* event) override;
    static void work(std::shared_ptr<Shared> shared, StickMount mount, std::string showFolder);

    std::string showFolder_;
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
