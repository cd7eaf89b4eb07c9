// SPDX-License-Identifier: GPL-2.0-or-later
// Every slot, timer and callback that reaches one of the program's handlers goes through a guard:
// an exception escaping the handler ends that handler and becomes a failure report, and nothing
// unwinds into the event loop (Qt does not support exceptions through it).
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

// Where failures go: a modal box or a banner (ErrorReport), a test's list.
class FailureSink {
public:
    virtual ~FailureSink() = default;
    // One failure in the words the person at the screen reads. `detail` is what else is known
    // about it for the journal (what the file is); it is not shown.
    virtual void report(const std::string& text, const std::string& detail = {}) = 0;
};

class HandlerGuard {
public:
    explicit HandlerGuard(FailureSink& sink) : sink_(&sink) {}

    // Calls the handler; what it throws goes to the sink.
    void run(const std::function<void()>& handler) const noexcept;

    // The handler wrapped in this guard, with the arguments the caller passes: the form in which
    // a handler is handed to a connection, a timer or another object's callback. The guard (and
    // its sink) must outlive the wrapper.
    template <class Handler>
    auto wrap(Handler handler) const
    {
        return [this, handler = std::move(handler)](auto&&... arguments) {
            run([&] {
                // Arguments the handler does not take (a signal's private tag) are left out.
                if constexpr (std::is_invocable_v<const Handler&, decltype(arguments)...>)
                    handler(std::forward<decltype(arguments)>(arguments)...);
                else
                    handler();
            });
        };
    }

private:
    FailureSink* sink_;
};
