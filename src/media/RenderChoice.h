// SPDX-License-Identifier: GPL-2.0-or-later
// Which path the picture takes: the GPU (libmpv renders with OpenGL) or the CPU (libmpv's software
// renderer into the window's backing store). Plain rules: the caller gathers the facts.
#pragma once

#include <string>
#include <vector>

class RenderChoice {
public:
    // What LUMILOOP_RENDER asks for; anything but "gpu" or "cpu" (none, empty, "auto", a typo)
    // lets the machine decide.
    enum class Request { Auto, Gpu, Cpu };
    static Request request(const char* value);

    // Whether a render node (renderD*) is among these names of /dev/dri's entries.
    static bool hasRenderNode(const std::vector<std::string>& devDriNames);

    // Whether an OpenGL context is made at all. Without a render node there is no GPU to use,
    // and making a context would load a driver (and its memory) for nothing.
    static bool tryOpenGl(Request request, bool renderNode);

    // Whether an OpenGL renderer (GL_RENDERER) is a rasterizer on the CPU: Mesa's llvmpipe,
    // softpipe or swrast (which names itself "Software Rasterizer"). Case does not matter.
    static bool softwareRenderer(const std::string& renderer);

    // With a context made whose renderer is this: whether the picture goes through it. Forced,
    // any renderer does (for diagnosis and tests); otherwise only a real GPU.
    static bool useOpenGl(Request request, const std::string& renderer);

    // LUMILOOP_RENDER's name for a request.
    static const char* name(Request request);
};
