// SPDX-License-Identifier: GPL-2.0-or-later
// A show's status folder; see StatusFolder.h.
#include "fleet/StatusFolder.h"

#include "fleet/StatusName.h"
#include "version.h"

#include <QDateTime>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QBuffer>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kPictureWidth = 320;
constexpr int kJpegQuality = 75;
const char* const kStatusFile = "status.json";
const char* const kPictureFile = "screen.jpg";
const char* const kPlayLogFile = "play.log";

QString qs(const std::string& s)
{
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

// Local time with its offset from UTC (to the second, or the millisecond): readable at the
// screen, exact at the office.
QString isoTime(std::int64_t ms, Qt::DateFormat format = Qt::ISODate)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(format);
}

std::int64_t wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How long the GUI thread has to append the play log once the stop signal came.
constexpr unsigned kTerminateGraceSeconds = 3;
volatile std::sig_atomic_t terminateWriteEnd = -1;

void onTerminate(int)
{
    const int saved = errno;
    const char byte = 1;
    if (terminateWriteEnd >= 0) [[maybe_unused]] const auto written = ::write(terminateWriteEnd, &byte, 1);
    ::alarm(kTerminateGraceSeconds);
    errno = saved;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::unique_ptr<StatusFolder> StatusFolder::forService(const std::string& showFolder, QWidget* window,
                                                       std::function<QImage()> frame)
{
    if (environment("LUMILOOP_STATUS") != "on") return nullptr;
    // $XDG_STATE_HOME counts only when it is an absolute path (freedesktop.org ignores a relative one).
    std::string root = environment("XDG_STATE_HOME");
    if (root.empty() || root.front() != '/') {
        const std::string home = environment("HOME");
        if (home.empty() || home.front() != '/') {
            std::fprintf(stderr, "lumiloop: no status folder: neither XDG_STATE_HOME nor HOME names a folder\n");
            return nullptr;
        }
        root = home + "/.local/state";
    }
    Options options;
    options.host = QSysInfo::machineHostName().toStdString();
    options.showFolder = showFolder;
    options.folder = root + "/lumiloop/" + statusFolderName(options.host, showFolder);
    options.version = LUMILOOP_VERSION;
    options.frame = std::move(frame);
    // Tests of the whole show shorten the minute, so that ten of them fit into a test run.
    if (const std::string minute = environment("LUMILOOP_STATUS_MINUTE_MS"); !minute.empty()) {
        const long long ms = std::atoll(minute.c_str());
        if (ms >= 100) options.minuteMs = ms;
    }
    auto folder = std::make_unique<StatusFolder>(std::move(options), window);
    folder->flushOnTerminate();
    return folder;
}

StatusFolder::StatusFolder(Options options, QWidget* window)
    : options_(std::move(options)), window_(window), writer_(options_.folder), schedule_(options_.minuteMs)
{
    if (!options_.clock) options_.clock = wallClockMs;
    runningSinceMs_ = now();
    if (options_.timer) {
        timer_ = new QTimer(this);
        // Sixty looks a minute: a late write is at most a second late.
        timer_->setInterval(static_cast<int>(std::max<std::int64_t>(100, options_.minuteMs / 60)));
        connect(timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_->start();
    }
}

StatusFolder::~StatusFolder()
{
    if (terminateNotifier_) {
        std::signal(SIGTERM, SIG_DFL);
        terminateWriteEnd = -1;
        terminateNotifier_.reset();
        for (int fd : terminatePipe_) ::close(fd);
    }
    flushPlayLog();
}

void StatusFolder::flushOnTerminate()
{
    if (terminateNotifier_ || ::pipe2(terminatePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    terminateNotifier_ = std::make_unique<QSocketNotifier>(terminatePipe_[0], QSocketNotifier::Read);
    connect(terminateNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        flushPlayLog();
        std::signal(SIGTERM, SIG_DFL);
        ::raise(SIGTERM);
    });
    terminateWriteEnd = terminatePipe_[1];
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

std::int64_t StatusFolder::now() const
{
    return options_.clock();
}

std::string StatusFolder::relative(const std::string& path) const
{
    if (path.size() > options_.showFolder.size() && path.compare(0, options_.showFolder.size(), options_.showFolder) == 0)
        return path.substr(options_.showFolder.size());
    return path;
}

void StatusFolder::listRead(const std::vector<std::string>& clips, bool reload)
{
    clips_ = clips.size();
    if (reload) lastReloadMs_ = now();
    failures_.listed(clips);
    schedule_.statusChanged();
}

void StatusFolder::clipStarted(const std::string& path)
{
    const std::int64_t t = now();
    const std::string clip = relative(path);
    if (failures_.started(path)) schedule_.statusChanged();
    playLog_.started(clip, t);
    schedule_.playLogAdded();
    // One clip looping is the same picture: nothing changed.
    if (clip != onScreen_) {
        onScreen_ = clip;
        onScreenSinceMs_ = t;
        schedule_.statusChanged();
        schedule_.pictureChanged(t);
    }
}

void StatusFolder::clipFailed(const std::string& path, const std::string& reason)
{
    const std::int64_t t = now();
    // The clip on screen has ended; its last picture stays, and counts no longer.
    if (playLog_.ended(t)) schedule_.playLogAdded();
    if (failures_.failed(path, reason, t)) schedule_.statusChanged();
}

void StatusFolder::tick()
{
    const std::int64_t t = now();
    const StatusSchedule::Due due = schedule_.take(t);
    if (!due.status && !due.picture && !due.playLog) return;
    if (due.picture) writePicture(t);
    if (due.status) writeStatus(t);
    if (due.playLog) appendPlayLog();
}

void StatusFolder::flushPlayLog()
{
    playLog_.ended(now());
    if (playLog_.hasBatch()) appendPlayLog();
    writer_.drain(std::chrono::seconds(2));
}

void StatusFolder::writeStatus(std::int64_t nowMs)
{
    QJsonObject status;
    status["host"] = qs(options_.host);
    status["show"] = qs(options_.showFolder);
    status["version"] = qs(options_.version);
    status["running_since"] = isoTime(runningSinceMs_);
    status["clips"] = static_cast<qint64>(clips_);
    if (onScreen_.empty()) {
        status["on_screen"] = QJsonValue::Null;
    } else {
        status["on_screen"] = QJsonObject{{"clip", qs(onScreen_)}, {"since", isoTime(onScreenSinceMs_)}};
    }
    status["last_reload"] = lastReloadMs_ ? QJsonValue(isoTime(*lastReloadMs_)) : QJsonValue(QJsonValue::Null);
    QJsonArray failures;
    for (const Failure& f : failures_.failures())
        failures.append(QJsonObject{{"clip", qs(relative(f.clip))}, {"message", qs(f.message)}, {"since", isoTime(f.sinceMs)}});
    status["failures"] = failures;
    if (pictureTakenMs_) {
        status["picture"] =
            QJsonObject{{"file", kPictureFile}, {"clip", qs(pictureClip_)}, {"taken", isoTime(*pictureTakenMs_)}};
    } else {
        status["picture"] = QJsonValue::Null;
    }
    status["written"] = isoTime(nowMs);

    writer_.replace(kStatusFile, QJsonDocument(status).toJson(QJsonDocument::Indented));
}

void StatusFolder::writePicture(std::int64_t nowMs)
{
    // The show's own window, as it draws itself: nothing of the screen outside it.
    if (!window_ || !window_->isVisible() || window_->width() <= 0) return;
    QImage frame = options_.frame ? options_.frame() : QImage();
    if (frame.isNull()) frame = window_->grab().toImage();
    if (frame.isNull()) return;
    const QImage picture = frame.scaledToWidth(kPictureWidth, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!buffer.open(QIODevice::WriteOnly) || !writer.write(picture)) return;
    buffer.close();
    writer_.replace(kPictureFile, std::move(jpeg));
    pictureClip_ = onScreen_;
    pictureTakenMs_ = nowMs;
}

void StatusFolder::appendPlayLog()
{
    const std::vector<PlayEntry> batch = playLog_.takeBatch();
    if (batch.empty()) return;
    QByteArray lines;
    for (const PlayEntry& e : batch) {
        // when it came on screen, for how many seconds, which clip: tab-separated, one a line.
        lines += isoTime(e.startMs, Qt::ISODateWithMs).toUtf8() + '\t' + QByteArray::number(static_cast<double>(e.shownMs) / 1000.0, 'f', 1) +
                 '\t' + QByteArray::fromStdString(e.clip) + '\n';
    }
    writer_.append(kPlayLogFile, std::move(lines), PlayLog::kRotateBytes);
}
