// SPDX-License-Identifier: GPL-2.0-or-later
// Writes a status folder's files on a thread of its own; see StatusWriter.h.
#include "fleet/StatusWriter.h"

#include "fleet/PlayLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>

namespace {

// How long the end of the show waits for the last writes.
constexpr auto kDrainAtEnd = std::chrono::seconds(2);

// One waiting change to one file. Without `append`, `bytes` is the file's whole new content and
// `rotateAt` is not looked at.
struct Job {
    std::string name;
    QByteArray bytes;
    bool append = false;
    std::uint64_t rotateAt = 0;
};

}  // namespace

// Owned jointly by the StatusWriter and its thread, so a detached thread can go on using it.
// `mutex` guards `jobs`, `busy` and `stop`; `folderMade` and `said` are touched by the thread
// alone, which is why write() can run unlocked.
struct StatusWriter::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool busy = false;
    bool stop = false;
    std::string folder;
    bool folderMade = false;
    std::set<std::string> said;  // files whose failure was said

    void cannotWrite(const std::string& file, const QString& why)
    {
        if (!said.insert(file).second) return;
        std::fprintf(stderr, "lumiloop: cannot write %s: %s\n", file.c_str(), why.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    void write(const Job& job)
    {
        const QString folderPath = QString::fromStdString(folder);
        // A failed attempt leaves the flag false, so the next job tries to make the folder again.
        if (!folderMade) {
            if (!QDir().mkpath(folderPath)) {
                cannotWrite(folder, QStringLiteral("the folder cannot be made"));
                return;
            }
            folderMade = true;
        }
        const QString path = folderPath + "/" + QString::fromStdString(job.name);
        if (!job.append) {
            QSaveFile file(path);
            // commit() is reached only after a complete write; otherwise the old file stays as it
            // was.
            if (!file.open(QIODevice::WriteOnly) || file.write(job.bytes) != job.bytes.size() || !file.commit())
                cannotWrite(path.toStdString(), file.errorString());
            return;
        }
        const QFileInfo info(path);
        if (info.exists() &&
            PlayLog::rotateBefore(static_cast<std::uint64_t>(info.size()), static_cast<std::uint64_t>(job.bytes.size()),
                                  job.rotateAt)) {
            // QFile::rename does not overwrite, so the earlier ".1" has to go first.
            QFile::remove(path + ".1");
            QFile::rename(path, path + ".1");
        }
        QFile file(path);
        // One write of whole lines at the end: a reader (the sync) never sees half a line.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) ||
            file.write(job.bytes) != job.bytes.size())
            cannotWrite(path.toStdString(), file.errorString());
    }
};

StatusWriter::StatusWriter(std::string folder) : folder_(std::move(folder)), shared_(std::make_shared<Shared>())
{
    shared_->folder = folder_;
    // `folder` is set before the thread starts, since write() reads it without the lock.
    thread_ = std::thread(work, shared_);
}

StatusWriter::~StatusWriter()
{
    // Drained means no job is queued or running, so the join below waits only for the thread to
    // wake and return.
    const bool drained = drain(kDrainAtEnd);
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    // A write stuck on the disk: the thread ends by itself once it returns.
    if (drained)
        thread_.join();
    else
        thread_.detach();
}

void StatusWriter::replace(const std::string& name, QByteArray bytes)
{
    {
        const std::lock_guard lock(shared_->mutex);
        bool merged = false;
        // A merged job keeps its place in the queue: replace a, append b, replace a leaves two
        // jobs, a with the newer bytes first. A job already being written has left the queue, so
        // newer bytes then get a job of their own.
        for (Job& job : shared_->jobs) {
            if (!job.append && job.name == name) {
                job.bytes = std::move(bytes);
                merged = true;
                break;
            }
        }
        if (!merged) shared_->jobs.push_back(Job{name, std::move(bytes), false, 0});
    }
    shared_->changed.notify_all();
}

void StatusWriter::append(const std::string& name, QByteArray bytes, std::uint64_t rotateAt)
{
    {
        const std::lock_guard lock(shared_->mutex);
        bool merged = false;
        for (Job& job : shared_->jobs) {
            if (job.append && job.name == name) {
                // The merged batch goes out as one write, under the `rotateAt` of the first call.
                job.bytes += bytes;
                merged = true;
                break;
            }
        }
        if (!merged) shared_->jobs.push_back(Job{name, std::move(bytes), true, rotateAt});
    }
    shared_->changed.notify_all();
}

bool StatusWriter::drain(std::chrono::milliseconds limit)
{
    std::unique_lock lock(shared_->mutex);
    // An empty queue is not enough: the last job leaves it before its bytes are written, and
    // `busy` covers that time.
    return shared_->changed.wait_for(lock, limit, [&] { return shared_->jobs.empty() && !shared_->busy; });
}

void StatusWriter::work(std::shared_ptr<Shared> shared)
{
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->stop || !shared->jobs.empty(); });
        // A stop with jobs still queued does not end the loop; they are written first.
        if (shared->jobs.empty()) return;  // stopped, nothing left
        Job job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        // Set under the same lock as the pop, so drain() cannot see an empty queue and an idle
        // thread in between.
        shared->busy = true;
        // Released for the disk work, so replace() and append() never wait for storage.
        lock.unlock();
        shared->write(job);
        lock.lock();
        shared->busy = false;
        shared->changed.notify_all();
    }
}
