// SPDX-License-Identifier: GPL-2.0-or-later
// New clips from a USB stick; see StickWatch.h and StickCopy.h.
#include "stick/StickWatch.h"

#include "app/BannerLook.h"
#include "stick/StickCopy.h"
#include "stick/StickUpdate.h"

#include <QEvent>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// A message about a stick that is no longer in stays this long.
constexpr int kAfterPullMs = 30000;
// How long the window's end waits for a copy to stop at its next piece.
constexpr auto kStopWait = std::chrono::milliseconds(500);

std::string readAll(int fd)
{
    std::string text;
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::string readMountinfo()
{
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    std::string text = readAll(fd);
    if (fd >= 0) ::close(fd);
    return text;
}

std::string userName()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? entry->pw_name : "";
}

void journal(const std::string& text)
{
    std::fprintf(stderr, "lumiloop: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

// What the copying thread shares with the watch: the watch may go (the show ends) while a stick
// still holds the thread in a read. Everything the thread reaches outside itself goes through
// here, under the lock, and only while the watch is there.
struct StickWatch::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
    StickWatch* owner = nullptr;
    std::atomic<bool> cancel{false};
    std::function<void()> changing;
    std::shared_ptr<ClipOpener> opener;
    StickList sticks;

    // The journal's lines are written here, on the copying thread, so they keep the order in
    // which things happened; the screen's words go to the GUI thread.
    void say(const StickMount& mount, const std::string& text, StickUpdate::Seams::To to, const Message& message)
    {
        const std::lock_guard lock(mutex);
        if (!owner) return;
        if (!text.empty() && to != StickUpdate::Seams::To::Screen) journal("USB stick " + mount.point + ": " + text);
        if (to == StickUpdate::Seams::To::Journal && !message.final) return;
        StickWatch* watch = owner;
        QMetaObject::invokeMethod(
            watch, [watch, mount, message] { watch->received(mount, message); }, Qt::QueuedConnection);
    }

    // Just before the folder's clips change: only while the watch (and with it the window) is there.
    bool mayChange()
    {
        const std::lock_guard lock(mutex);
        if (!owner || cancel) return false;
        if (changing) changing();
        return true;
    }
};

bool StickWatch::enabled()
{
    const char* value = std::getenv("LUMILOOP_STICK_UPDATES");
    return value && std::string(value) == "1";
}

void StickWatch::recover(const std::string& showFolder)
{
    const std::string done = StickCopy::recoverStickStaging(showFolder);
    if (!done.empty()) journal(done);
}

StickWatch::StickWatch(std::string showFolder, QWidget* window, std::shared_ptr<ClipOpener> opener,
                       std::function<void()> changing, std::function<void()> switched, StickList sticks)
    : showFolder_(std::move(showFolder)),
      window_(window),
      switched_(std::move(switched)),
      shared_(std::make_shared<Shared>())
{
    if (!sticks) {
        sticks = [user = userName()] { return findStickMounts(readMountinfo(), user); };
    }
    shared_->owner = this;
    shared_->changing = std::move(changing);
    shared_->opener = std::move(opener);
    shared_->sticks = std::move(sticks);

    // Drawn over the picture at the bottom of the screen; the show goes on behind it, and clicks
    // go through to the show.
    banner_ = new QLabel(window_);
    banner_->setObjectName(QStringLiteral("stickBanner"));
    banner_->setWordWrap(true);
    banner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    banner_->hide();
    window_->installEventFilter(this);
    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    connect(hideTimer_, &QTimer::timeout, this, [this] { banner_->hide(); });

    // The kernel marks /proc/self/mountinfo as changed (POLLPRI) on every mount and unmount.
    mountinfo_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountinfo_ >= 0) {
        notifier_ = new QSocketNotifier(mountinfo_, QSocketNotifier::Exception, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { mountsChanged(); });
    }
    // A stick that is in at the start is looked at too.
    QTimer::singleShot(0, this, [this] { mountsChanged(); });
}

StickWatch::~StickWatch()
{
    std::unique_lock lock(shared_->mutex);
    // From here on the copying thread reaches nothing outside itself: it cannot commit a switch,
    // call `changing` or post a word.
    shared_->owner = nullptr;
    shared_->cancel = true;
    shared_->changing = nullptr;
    // A copy stops at its next piece; a thread held in a read by a stick that stopped answering
    // is left to end by itself (the double-click ends the show whatever the stick does).
    const bool stopped = shared_->ended.wait_for(lock, kStopWait, [this] { return !shared_->running; });
    lock.unlock();
    if (worker_.joinable()) {
        if (stopped)
            worker_.join();
        else
            worker_.detach();
    }
    if (mountinfo_ >= 0) ::close(mountinfo_);
}

void StickWatch::mountsChanged()
{
    if (mountinfo_ >= 0) readAll(mountinfo_);  // the watched descriptor, read to its end
    present_ = shared_->sticks();
    std::set<int> ids;
    for (const StickMount& mount : present_) {
        ids.insert(mount.id);
        if (handled_.insert(mount.id).second) queue_.push_back(mount);
    }
    // Mount ids of sticks that are gone may come back with another stick.
    std::erase_if(handled_, [&ids](int id) { return !ids.count(id); });
    std::erase_if(queue_, [&ids](const StickMount& m) { return !ids.count(m.id); });
    // The stick the banner speaks of was pulled: the show is as it was before the stick came.
    if (!busy_ && banner_->isVisible() && !ids.count(current_.id)) banner_->hide();
    startNext();
}

void StickWatch::startNext()
{
    if (busy_ || queue_.empty()) return;
    if (worker_.joinable()) worker_.join();
    current_ = queue_.front();
    queue_.pop_front();
    busy_ = true;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->running = true;
    }
    worker_ = std::thread(&StickWatch::work, shared_, current_, showFolder_);
}

void StickWatch::received(const StickMount& mount, const Message& message)
{
    const bool stillIn = std::any_of(present_.begin(), present_.end(), [&](const StickMount& m) { return m == mount; });
    if (!message.text.empty()) {
        current_ = mount;
        show(message.text);
        hideTimer_->stop();
        if (message.final && !stillIn) hideTimer_->start(kAfterPullMs);
    }
    if (!message.final) return;
    busy_ = false;
    if (message.changed && switched_) switched_();
    startNext();
}

void StickWatch::show(const std::string& text)
{
    banner_->setText(QString::fromStdString(text));
    place();
    banner_->show();
    banner_->raise();
}

void StickWatch::place()
{
    const int margin = BannerLook::style(*banner_, *window_);
    const int textHeight =
        std::min(banner_->heightForWidth(BannerLook::width(*window_, margin)), window_->height() / 2);
    BannerLook::place(*banner_, *window_, margin, textHeight);
}

bool StickWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize && banner_->isVisible()) place();
    return QObject::eventFilter(watched, event);
}

// On the copying thread: the stick's whole update.
void StickWatch::work(std::shared_ptr<Shared> shared, StickMount mount, std::string showFolder)
{
    using To = StickUpdate::Seams::To;
    StickUpdate::Seams seams;
    seams.say = [&](const std::string& text, To to) { shared->say(mount, text, to, Message{text}); };
    seams.stickStillThere = [&] {
        for (const StickMount& m : shared->sticks())
            if (m == mount) return true;
        return false;
    };
    seams.mayChange = [&] { return shared->mayChange(); };
    seams.opener = shared->opener.get();
    seams.cancel = &shared->cancel;
    const StickUpdate::Outcome outcome = StickUpdate::run(mount, showFolder, seams);
    shared->say(mount, outcome.text, To::Both, Message{outcome.text, true, outcome.changed});
    const std::lock_guard lock(shared->mutex);
    shared->running = false;
    shared->ended.notify_all();
}
