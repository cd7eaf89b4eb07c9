// SPDX-License-Identifier: GPL-2.0-or-later
// The book the idle inhibitor keeps of each idle service on the bus: who owns its name, whom
// it asked, which owner granted which cookie. Owner changes and replies in; the Inhibit and
// Release calls to make out. No bus library: the inhibitor's shell makes the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How one idle service is spoken to.
struct IdleServiceDialect {
    const char* name;  // bus name, and interface name too
    const char* path;
    const char* releaseMethod;
    // GNOME's Inhibit takes (application, toplevel window, reason, flags); the others take
    // (application, reason).
    bool gnome;
};

class IdleInhibitBook {
public:
    using Ms = std::int64_t;
    // The services asked: org.freedesktop.ScreenSaver (KDE, XFCE, LXQt, xscreensaver and
    // others) and org.gnome.SessionManager (GNOME).
    static constexpr std::size_t kServices = 2;
    static const IdleServiceDialect& dialect(std::size_t service);
    // GNOME's inhibit flag for "the session is not idle".
    static constexpr std::uint32_t kGnomeInhibitIdle = 8;
    // A new owner may take its name a moment before it serves its methods: a refused Inhibit
    // is asked again this often, this many times in all.
    static constexpr Ms kInhibitRetryMs = 1000;
    static constexpr int kInhibitAttempts = 5;

    struct Action {
        enum Kind { Inhibit, Release } kind;
        std::size_t service;
        std::string owner;         // the unique name the call goes to
        std::uint32_t cookie = 0;  // for Release
        bool operator==(const Action&) const = default;
    };

    // The service's name has this owner now (empty: none), from the bus's answer or its
    // signal. A cookie of the owner before is dropped, never sent to the new one, and the new
    // owner is asked at once.
    std::vector<Action> ownerChanged(std::size_t service, const std::string& owner);
    // The answer to an Inhibit sent to `owner`: its cookie, or none (refused, failed, no answer).
    void inhibitAnswered(std::size_t service, const std::string& owner, std::optional<std::uint32_t> cookie, Ms now);
    // The retries that are due by now.
    std::vector<Action> due(Ms now);
    // Each cookie goes back to the owner that issued it, if it still owns the name.
    std::vector<Action> releaseAll();
    // The connection ended: what the services granted died with it.
    void forget();

private:
    struct Service {
        std::string owner;      // the name's unique owner now, empty when it has none
        std::string askedFrom;  // the owner the last Inhibit went to
        std::string grantedBy;  // the owner that issued the cookie
        std::optional<std::uint32_t> cookie;
        int refusals = 0;  // Inhibit calls the current owner refused
        std::optional<Ms> retryAt;
    };
    Service services_[kServices];
};
