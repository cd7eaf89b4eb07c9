// SPDX-License-Identifier: GPL-2.0-or-later
// What one open of a clip has seen of the player so far, and how the open ends.
#include "media/LoadOutcome.h"

// Gathers the events of one load into flags, which finish() turns into a single outcome. Call
// begin() before setEntry(), as it clears the entry id. Start, load and restart then count only in
// that order, and only until finish() or abandon() ends the load.
void LoadOutcome::begin()
{
    // Taken out first, because the assignment below resets every member, this text included.
    const std::string nothingToPlay = std::move(nothingToPlay_);
    *this = LoadOutcome(nothingToPlay);
    loading_ = true;
}

void LoadOutcome::startedFile(std::int64_t entryId)
{
    // With no id known (-1) the first entry to start becomes ours; with id 7 known, a start of 5
    // is ignored.
    if (loading_ && !started_ && (entryId_ < 0 || entryId == entryId_)) {
        entryId_ = entryId;
        started_ = true;
    }
}

void LoadOutcome::fileLoaded()
{
    if (loading_ && started_) loaded_ = true;
}

void LoadOutcome::playbackRestarted()
{
    if (loading_ && loaded_) restarted_ = true;
}

LoadOutcome::EndOf LoadOutcome::endedFile(std::int64_t entryId, EndReason reason, int error,
                                          const std::string& errorText)
{
    // While no id is known, every end counts as another entry's.
    if (entryId_ < 0 || entryId != entryId_) return EndOf::Other;
    if (!loading_) return EndOf::PlayingClip;
    ended_ = true;
    error_ = reason == EndReason::Error ? error : 0;
    errorText_ = error_ != 0 ? errorText : std::string();
    redirected_ = reason == EndReason::Redirect;
    return EndOf::Load;
}

void LoadOutcome::refused(int error, const std::string& errorText)
{
    // The first end stands: a late refusal must not overwrite its error.
    if (!loading_ || ended_) return;
    ended_ = true;
    error_ = error;
    errorText_ = errorText;
}

void LoadOutcome::cancel()
{
    if (loading_) cancelled_ = true;
}

LoadOutcome::Outcome LoadOutcome::finish()
{
    loading_ = false;
    // Tested first, so a cancel wins even over a loaded file.
    if (cancelled_) return {Outcome::Cancelled, true, {}};
    if (!ended_ && loaded_) return {Outcome::Opened, false, {}};
    // Ended with error -5: false, nothing to stop. Timed out, a playlist, or ended with error 0:
    // true.
    Outcome failed{Outcome::Failed, redirected_ || !ended_ || error_ == 0, {}};
    if (error_ != 0)
        failed.error = errorText_;
    else if (redirected_)
        failed.error = "the file is a playlist, which is not played";
    else if (ended_)
        failed.error = nothingToPlay_;
    else {
        failed.error = "loading timed out";
        failed.timedOut = true;
    }
    return failed;
}
