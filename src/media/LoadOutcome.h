// SPDX-License-Identifier: GPL-2.0-or-later
// What one open of a clip has seen of the player so far, and how the open ends: the events of
// the player in, the outcome and its error text out. No player library: the glue translates.
#pragma once

#include <cstdint>
#include <string>

class LoadOutcome {
public:
    // Why the player ended a playlist entry.
    enum class EndReason { EndOfFile, Stopped, Quit, Error, Redirect };

    // `nothingToPlay` is the player's own text for an entry that ended without playing and
    // without an error.
    explicit LoadOutcome(std::string nothingToPlay = "nothing to play") : nothingToPlay_(std::move(nothingToPlay)) {}

    // A new load begins; `entryId` is the player's id of its playlist entry, once known (-1).
    void begin();
    void setEntry(std::int64_t entryId) { entryId_ = entryId; }
    // The load was given up before it began (the player refused the command at once).
    void abandon() { loading_ = false; }
    // The player answered the load's command with this error: the load failed with it.
    void refused(int error, const std::string& errorText);

    // The player's events, in the order it posts them.
    void startedFile(std::int64_t entryId);
    // Carries no entry id: it is ours once our entry has started.
    void fileLoaded();
    // Playback (re)started: the first picture is on its way.
    void playbackRestarted();
    // An entry ended. Tells whose end it was: not ours (the clip the open replaced ends too),
    // the load's (the open fails), or the clip's after its load (gone while playing).
    enum class EndOf { Other, Load, PlayingClip };
    EndOf endedFile(std::int64_t entryId, EndReason reason, int error, const std::string& errorText);
    // The show ends during the load: the open returns at once with nothing open, and no error.
    void cancel();

    bool loading() const { return loading_; }
    // The player has started our entry (its start-file event came).
    bool started() const { return started_; }
    bool loaded() const { return loaded_; }
    bool restarted() const { return restarted_; }
    bool cancelled() const { return cancelled_; }
    // Nothing more will come of this load: it ended or was cancelled.
    bool settled() const { return ended_ || cancelled_; }

    // The load is over (settled, timed out, or its first picture is there): its outcome.
    struct Outcome {
        enum Kind { Opened, Cancelled, Failed } kind = Failed;
        // The player must be told to stop: something of the load may still play later (the
        // rest of a playlist, a late load). A file that failed to load left nothing behind.
        bool stopPlayer = false;
        std::string error;  // why it failed, without the file's name
        // Nothing came of the load in time: the player may still be stuck on the file.
        bool timedOut = false;
    };
    Outcome finish();

private:
    std::string nothingToPlay_;
    std::int64_t entryId_ = -1;
    bool loading_ = false;
    bool cancelled_ = false;
    bool started_ = false;
    bool loaded_ = false;
    bool restarted_ = false;
    bool ended_ = false;
    bool redirected_ = false;
    int error_ = 0;
    std::string errorText_;
};
