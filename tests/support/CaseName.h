// SPDX-License-Identifier: GPL-2.0-or-later
// GoogleTest prints a row of a test's table by its name: every table's row type has a `name`.
// Declared in the unnamed namespace, where the test files keep their rows, so that GoogleTest's
// lookup by the row's namespace finds it.
#pragma once

#include <ostream>
#include <string_view>

namespace {

template <typename Row>
    requires requires(const Row& row) { std::string_view(row.name); }
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

}  // namespace
