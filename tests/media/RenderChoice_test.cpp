// SPDX-License-Identifier: GPL-2.0-or-later
// The choice of the picture's path: from the request, the render node and the renderer.
#include "media/RenderChoice.h"

#include <gtest/gtest.h>

namespace {

using Request = RenderChoice::Request;

TEST(RenderChoice, ReadsTheRequest)
{
    const struct {
        const char* value;
        Request request;
    } cases[] = {
        {nullptr, Request::Auto}, {"", Request::Auto},    {"auto", Request::Auto}, {"gpu", Request::Gpu},
        {"cpu", Request::Cpu},    {"GPU", Request::Auto}, {"gpu ", Request::Auto}, {"opengl", Request::Auto},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderChoice::request(c.value), c.request) << (c.value ? c.value : "(unset)");
}

TEST(RenderChoice, FindsARenderNodeAmongDevDrisNames)
{
    EXPECT_FALSE(RenderChoice::hasRenderNode({}));
    EXPECT_FALSE(RenderChoice::hasRenderNode({"card0", "by-path"}));  // a display controller only
    EXPECT_FALSE(RenderChoice::hasRenderNode({"renderD"}));
    EXPECT_TRUE(RenderChoice::hasRenderNode({"by-path", "card0", "renderD128"}));
    EXPECT_TRUE(RenderChoice::hasRenderNode({"card1", "renderD129"}));
}

// The whole choice: whether a context is made, and whether the picture then goes through it.
TEST(RenderChoice, TakesTheGpuOnlyWhereThereIsARealOne)
{
    const struct {
        Request request;
        bool renderNode;
        const char* renderer;  // nullptr: no context made
        bool openGl;
    } cases[] = {
        // Left to the machine: a render node and a renderer on a GPU.
        {Request::Auto, false, nullptr, false},
        {Request::Auto, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
        {Request::Auto, true, "V3D 4.2", true},
        {Request::Auto, true, "V3D 7.1", true},
        {Request::Auto, true, "AMD Radeon Vega 8 Graphics (raven, LLVM 15.0.6, DRM 3.49, 6.1.0)", true},
        // A render node, but Mesa draws on the CPU (a virtual machine, a missing driver).
        {Request::Auto, true, "llvmpipe (LLVM 15.0.6, 256 bits)", false},
        {Request::Auto, true, "softpipe", false},
        {Request::Auto, true, "Software Rasterizer", false},
        {Request::Auto, true, "Mesa SWRAST", false},
        {Request::Auto, true, "", false},
        // Forced: always a context and its picture, whatever the renderer; or never one.
        {Request::Gpu, false, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {Request::Gpu, true, "V3D 4.2", true},
        {Request::Cpu, true, nullptr, false},
        {Request::Cpu, false, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(RenderChoice::name(c.request)) + (c.renderNode ? ", render node, " : ", none, ") +
                     (c.renderer ? c.renderer : "(no context)"));
        EXPECT_EQ(RenderChoice::tryOpenGl(c.request, c.renderNode), c.renderer != nullptr);
        if (c.renderer) {
            EXPECT_EQ(RenderChoice::useOpenGl(c.request, c.renderer), c.openGl);
        }
    }
}

}  // namespace
