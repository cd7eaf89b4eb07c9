// SPDX-License-Identifier: GPL-2.0-or-later
// A clip's header read by libavformat; see LavfClipOpener.h.
#include "stick/LavfClipOpener.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <memory>

namespace {

// The probe score below which libmpv's own demuxer does not take a file as that format (its
// demuxer-lavf-probescore default): random or damaged bytes that only faintly look like a format
// do not open there either.
constexpr int kProbeScore = 26;
constexpr int kBufferSize = 64 * 1024;

struct Source {
    int fd = -1;
    std::int64_t size = 0;
};

int readPacket(void* opaque, std::uint8_t* buffer, int size)
{
    auto* source = static_cast<Source*>(opaque);
    for (;;) {
        const ssize_t got = ::read(source->fd, buffer, static_cast<std::size_t>(size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(EIO);
        if (got == 0) return AVERROR_EOF;
        return static_cast<int>(got);
    }
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence)
{
    auto* source = static_cast<Source*>(opaque);
    if (whence & AVSEEK_SIZE) return source->size;
    const off_t at = ::lseek(source->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// Nested opens (a playlist's entries, an index in another file) are refused: only the clip is read.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

struct Interrupt {
    std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>* cancel;
    bool timedOut = false;
};

int interrupted(void* opaque)
{
    auto* state = static_cast<Interrupt*>(opaque);
    if (state->cancel->load()) return 1;
    if (std::chrono::steady_clock::now() > state->deadline) {
        state->timedOut = true;
        return 1;
    }
    return 0;
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

LavfClipOpener::LavfClipOpener(std::chrono::milliseconds bound) : bound_(bound)
{
    // The player writes only its own lines to the journal; libmpv keeps the library's quiet too.
    av_log_set_level(AV_LOG_QUIET);
}

std::string LavfClipOpener::whyNotOpening(const std::string& path, const std::string& name,
                                          const std::atomic<bool>& cancel)
{
    Source source;
    source.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source.fd < 0) return "it cannot be read";
    const std::unique_ptr<int, void (*)(int*)> closeFd(&source.fd, [](int* fd) { ::close(*fd); });
    struct stat st {};
    if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode)) return "it cannot be read";
    source.size = st.st_size;
    if (source.size == 0) return "it is empty";

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (!buffer) return "out of memory";
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, &source, readPacket, nullptr, seekTo);
    if (!io) {
        av_free(buffer);
        return "out of memory";
    }
    const std::unique_ptr<AVIOContext*, void (*)(AVIOContext**)> freeIo(&io, [](AVIOContext** p) {
        if (*p) av_freep(&(*p)->buffer);
        avio_context_free(p);
    });

    Interrupt state{std::chrono::steady_clock::now() + bound_, &cancel};
    AVFormatContext* format = avformat_alloc_context();
    if (!format) return "out of memory";
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuseOpen;
    format->interrupt_callback = AVIOInterruptCB{interrupted, &state};
    const auto verdict = [&](int code, const char* what) -> std::string {
        if (state.timedOut) return "it did not open in time";
        if (cancel.load()) return "the copy was stopped";
        // The library's own words only where they tell more than "damaged" (a read error).
        return std::string(what) + (code == AVERROR(EIO) ? " (" + errorText(code) + ")" : "");
    };

    const int opened = avformat_open_input(&format, name.c_str(), nullptr, nullptr);  // frees format on failure
    if (opened < 0) return verdict(opened, "it may be damaged, or it is no video this PC can play");
    const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closeFormat(&format, avformat_close_input);
    if (format->probe_score < kProbeScore) return verdict(0, "it may be damaged, or it is no video this PC can play");
    const int code = avformat_find_stream_info(format, nullptr);
    if (code < 0) return verdict(code, "it does not open");
    // A picture to show, or at least a sound: a stream whose codec this PC can decode.
    int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) return verdict(0, "it holds no picture or sound");
    if (!avcodec_find_decoder(format->streams[stream]->codecpar->codec_id))
        return verdict(0, "its format cannot be played on this PC");
    if (state.timedOut || cancel.load()) return verdict(0, "");
    return "";
}
