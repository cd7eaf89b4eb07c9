// SPDX-License-Identifier: GPL-2.0-or-later
// Which path the picture takes.
#include "media/RenderChoice.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

// Turns a setting string into a request, then settles in two stages whether OpenGL draws the
// picture: tryOpenGl from the render node, before a context exists, and useOpenGl from the
// renderer's name, once there is one. Both ask forcedOpenGl first, so the machine's facts count
// only for Auto. No state is kept between calls.
RenderChoice::Request RenderChoice::request(const char* value)
{
    if (!value) return Request::Auto;
    // The match is exact and case-sensitive: "GPU" gives Auto.
    if (std::strcmp(value, "gpu") == 0) return Request::Gpu;
    if (std::strcmp(value, "cpu") == 0) return Request::Cpu;
    return Request::Auto;
}

bool RenderChoice::hasRenderNode(const std::vector<std::string>& devDriNames)
{
    // rfind from position 0 matches only a prefix, and a name must go on after its seven
    // characters: "renderD128" counts, "renderD" and "card0" do not.
    return std::any_of(devDriNames.begin(), devDriNames.end(),
                       [](const std::string& name) { return name.rfind("renderD", 0) == 0 && name.size() > 7; });
}

namespace {

// A forced path, whatever the facts; none for Auto.
std::optional<bool> forcedOpenGl(RenderChoice::Request request)
{
    switch (request) {
        case RenderChoice::Request::Gpu:
            return true;
        case RenderChoice::Request::Cpu:
            return false;
        case RenderChoice::Request::Auto:
            break;
    }
    return std::nullopt;
}

}  // namespace

bool RenderChoice::tryOpenGl(Request request, bool renderNode)
{
    return forcedOpenGl(request).value_or(renderNode);
}

bool RenderChoice::softwareRenderer(const std::string& renderer)
{
    std::string lower = renderer;
    // tolower is undefined for negative values, which a plain char can hold, hence the unsigned
    // char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Mesa's classic swrast calls itself "Software Rasterizer".
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (lower.find(name) != std::string::npos) return true;
    return false;
}

bool RenderChoice::useOpenGl(Request request, const std::string& renderer)
{
    // Under Auto an empty renderer name counts as no GPU.
    return forcedOpenGl(request).value_or(!renderer.empty() && !softwareRenderer(renderer));
}

const char* RenderChoice::name(Request request)
{
    switch (request) {
        case Request::Gpu:
            return "gpu";
        case Request::Cpu:
            return "cpu";
        case Request::Auto:
            break;
    }
    return "auto";
}
