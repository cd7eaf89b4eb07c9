// SPDX-License-Identifier: GPL-2.0-or-later
// The name of a show's status folder; see StatusName.h.
#include "fleet/StatusName.h"

namespace {

bool isAlnum(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void appendEscaped(std::string& out, unsigned char c)
{
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

}  // namespace

std::string statusFolderName(const std::string& host, const std::string& showFolder)
{
    std::string name;
    for (const unsigned char c : host) {
        if (isAlnum(c) || c == '-' || (c == '.' && !name.empty()))
            name += static_cast<char>(c);
        else
            appendEscaped(name, c);
    }
    if (name.empty()) name = "localhost";
    name += '_';

    // Without the slashes at either end: "/srv/signage/" is "srv-signage".
    std::string::size_type begin = showFolder.find_first_not_of('/');
    std::string::size_type end = showFolder.find_last_not_of('/');
    if (begin == std::string::npos) return name + "-";
    for (std::string::size_type i = begin; i <= end; ++i) {
        const auto c = static_cast<unsigned char>(showFolder[i]);
        if (c == '/') {
            // "a//b" is the folder "a/b".
            if (showFolder[i - 1] != '/') name += '-';
        } else if (isAlnum(c) || c == '_' || c == '.') {
            name += static_cast<char>(c);
        } else {
            appendEscaped(name, c);
        }
    }
    return name;
}
