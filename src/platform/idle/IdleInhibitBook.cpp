// SPDX-License-Identifier: GPL-2.0-or-later
// The book the idle inhibitor keeps of each idle service on the bus.
#include "platform/idle/IdleInhibitBook.h"

namespace {

// The position in this table is the service number used throughout, so it must match the order of
// services_.
constexpr IdleServiceDialect kDialects[IdleInhibitBook::kServices] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "UnInhibit", false},
    {"org.gnome.SessionManager", "/org/gnome/SessionManager", "Uninhibit", true},
};

}  // namespace

// The index is not checked; it must be below kServices.
const IdleServiceDialect& IdleInhibitBook::dialect(std::size_t service)
{
    return kDialects[service];
}

std::vector<IdleInhibitBook::Action> IdleInhibitBook::ownerChanged(std::size_t service, const std::string& owner)
{
    Service& s = services_[service];
    // The bus's answer and its signal can both report the same owner; the repeat must not reset
    // the refusal count or a pending retry.
    if (owner == s.owner) return {};
    s.owner = owner;
    if (s.cookie && s.grantedBy != owner) {
        s.cookie.reset();
        s.grantedBy.clear();
    }
    s.refusals = 0;
    s.retryAt.reset();
    if (owner.empty() || owner == s.askedFrom) return {};
    s.askedFrom = owner;
    return {{Action::Inhibit, service, owner}};
}

void IdleInhibitBook::inhibitAnswered(std::size_t service, const std::string& owner,
                                      std::optional<std::uint32_t> cookie, Ms now)
{
    Service& s = services_[service];
    // Answered by an owner that has gone meanwhile: nothing to keep, nothing to ask again.
    if (owner != s.owner) return;
    // Only a missing cookie counts as a refusal; a cookie of 0 is still a grant.
    if (!cookie) {
        // Refusals one to four each set a retry, the fifth sets none. A first refusal at 7000 is
        // asked again from 8000.
        if (++s.refusals < kInhibitAttempts) s.retryAt = now + kInhibitRetryMs;
        return;
    }
    s.cookie = cookie;
    s.grantedBy = owner;
}

std::vector<IdleInhibitBook::Action> IdleInhibitBook::due(Ms now)
{
    std::vector<Action> actions;
    for (std::size_t i = 0; i < kServices; ++i) {
        Service& s = services_[i];
        if (!s.retryAt || now < *s.retryAt) continue;
        // Cleared before asking, so each refusal leads to one retry and the next waits for another
        // answer.
        s.retryAt.reset();
        if (!s.owner.empty() && s.owner == s.askedFrom) actions.push_back({Action::Inhibit, i, s.owner});
    }
    return actions;
}

std::vector<IdleInhibitBook::Action> IdleInhibitBook::releaseAll()
{
    std::vector<Action> actions;
    for (std::size_t i = 0; i < kServices; ++i) {
        Service& s = services_[i];
        if (!s.cookie || s.grantedBy != s.owner) continue;
        actions.push_back({Action::Release, i, s.grantedBy, *s.cookie});
        // Dropping the cookie here makes a second call return nothing for this service.
        s.cookie.reset();
    }
    return actions;
}

void IdleInhibitBook::forget()
{
    // This clears askedFrom too, so after a reconnect even an owner with the same unique name is
    // asked afresh.
    for (Service& s : services_) s = Service{};
}
