// SPDX-License-Identifier: GPL-2.0-or-later
// New clips from a USB stick; see StickWatch.h and StickCopy.h.
#include "stick/StickWatch.h"

#include "stick/StickCopy.h"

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
// Progress on the screen at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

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
// still holds the thread in a read.
struct StickWatch::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
    StickWatch* owner = nullptr;
    std::string user;
    std::atomic<bool> cancel{false};
    std::function<void()> changing;

    void post(const StickMount& mount, const Message& message)
    {
        const std::lock_guard lock(mutex);
        if (!owner) return;
        StickWatch* watch = owner;
        QMetaObject::invokeMethod(
            watch, [watch, mount, message] { watch->received(mount, message); }, Qt::QueuedConnection);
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

StickWatch::StickWatch(std::string showFolder, QWidget* window, std::function<void()> changing,
                       std::function<void()> switched)
    : showFolder_(std::move(showFolder)),
      user_(userName()),
      window_(window),
      switched_(std::move(switched)),
      shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    shared_->user = user_;
    shared_->changing = std::move(changing);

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
    shared_->owner = nullptr;
    shared_->cancel = true;
    // A copy stops at its next piece; a thread held by a dead stick is left behind.
    shared_->ended.wait_for(lock, std::chrono::seconds(3), [this] { return !shared_->running; });
    lock.unlock();
    if (worker_.joinable()) {
        if (shared_->running)
            worker_.detach();
        else
            worker_.join();
    }
    if (mountinfo_ >= 0) ::close(mountinfo_);
}

void StickWatch::mountsChanged()
{
    present_ = findStickMounts(mountinfo_ >= 0 ? readAll(mountinfo_) : readMountinfo(), user_);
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
        if (message.log) journal("USB stick " + mount.point + ": " + message.text);
        hideTimer_->stop();
        if (message.final && !stillIn) hideTimer_->start(kAfterPullMs);
    }
    if (!message.final) return;
    busy_ = false;
    if (message.switched && switched_) switched_();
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
    const int height = window_->height();
    const int margin = std::max(8, height / 40);
    QFont font = banner_->font();
    font.setPixelSize(std::max(14, height / 24));
    banner_->setFont(font);
    banner_->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(0, 0, 0, 200); color: white; "
                                          "padding: %1px; border-radius: %2px; }")
                               .arg(margin)
                               .arg(margin / 2));
    const int width = window_->width() - 2 * margin;
    const int textHeight = std::min(banner_->heightForWidth(width), height / 2);
    banner_->setGeometry(margin, height - textHeight - margin, width, textHeight);
}

bool StickWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize && banner_->isVisible()) place();
    return QObject::eventFilter(watched, event);
}

// On the copying thread: everything that touches the stick or copies.
void StickWatch::work(std::shared_ptr<Shared> shared, StickMount mount, std::string showFolder)
{
    const auto say = [&](const std::string& text, bool log, bool final = false, bool switched = false) {
        shared->post(mount, Message{text, log, final, switched});
    };
    const auto finish = [&](const std::string& text, bool switched = false) {
        say(text, !text.empty(), true, switched);
        const std::lock_guard lock(shared->mutex);
        shared->running = false;
        shared->ended.notify_all();
    };

    // A stick without the folder is never touched further, and nothing is said.
    const std::string folder = mount.point + "/lumiloop";
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return finish("");

    say(StickText::seen(mount.name()), true);
    std::vector<ClipFacts> stick, show;
    if (!StickCopy::listClips(folder, stick)) return finish(StickText::failed("the USB stick could not be read"));
    struct statvfs stickSpace {};
    if (::statvfs(mount.point.c_str(), &stickSpace) == 0 && stickSpace.f_bfree == 0 && !stick.empty())
        say(StickText::stickFull(), true);
    StickCopy::listClips(showFolder, show);
    std::uint64_t freeBytes = 0, blockSize = 0;
    StickCopy::freeSpace(showFolder, freeBytes, blockSize);
    const StickPlan plan = planStickUpdate(stick, show, freeBytes, blockSize);

    switch (plan.verdict) {
    case StickPlan::Verdict::NoClips: return finish(StickText::noClips());
    case StickPlan::Verdict::UpToDate: return finish(StickText::upToDate(plan.clips));
    case StickPlan::Verdict::NotEnoughSpace:
        return finish(StickText::notEnoughSpace(plan.bytesNeeded, plan.bytesFree));
    case StickPlan::Verdict::Copy: break;
    }

    journal("USB stick " + mount.point + ": copying " + std::to_string(plan.toCopy.size()) + " of " +
            std::to_string(plan.clips) + " clips (" + megabytes(plan.bytesToCopy) + ")");
    say(StickText::progress(std::min<std::size_t>(1, plan.toCopy.size()), plan.toCopy.size(), 0, plan.bytesToCopy),
        false);
    auto last = std::chrono::steady_clock::now();
    StickCopy::Hooks hooks;
    hooks.cancel = &shared->cancel;
    hooks.progress = [&](std::size_t clips, std::uint64_t bytes) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < kProgressEvery && clips < plan.toCopy.size()) return;
        last = now;
        say(StickText::progress(std::min(clips + 1, plan.toCopy.size()), plan.toCopy.size(), bytes,
                                plan.bytesToCopy),
            false);
    };
    hooks.switching = shared->changing;
    hooks.stickStillThere = [&] {
        for (const StickMount& m : findStickMounts(readMountinfo(), shared->user))
            if (m == mount) return true;
        return false;
    };
    const StickCopy::Result result = StickCopy::copyAndSwitch(folder, showFolder, plan, hooks);
    if (result.switched) return finish(StickText::done(plan.clips, plan.bytes, plan.toRemove.size()), true);
    if (result.error.empty()) return finish("");
    finish(StickText::failed(result.error));
}
