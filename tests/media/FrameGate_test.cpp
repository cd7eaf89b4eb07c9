// SPDX-License-Identifier: GPL-2.0-or-later
// When a picture may replace the one on screen, from the load's state.
#include "media/FrameGate.h"

#include <gtest/gtest.h>

namespace {

class FrameGateTest : public ::testing::Test {
protected:
    void beginLoad()
    {
        load.begin();
        gate.beginLoad();
    }
    void loadFile()
    {
        load.startedFile(1);
        load.fileLoaded();
    }
    LoadOutcome load;
    FrameGate gate{load};
};

TEST_F(FrameGateTest, WhileLoadingNothingGoesUpAndOnlyTheNewClipsFirstPictureCounts)
{
    beginLoad();
    for (bool newFrame : {false, true}) {
        EXPECT_FALSE(gate.mayShowDirect(newFrame));
        EXPECT_FALSE(gate.countsAsShown(newFrame));
        EXPECT_FALSE(gate.mayDraw(newFrame));
    }
    // Redraws of the previous picture are not worth rendering; a new picture is.
    EXPECT_FALSE(gate.worthRendering(false));
    EXPECT_TRUE(gate.worthRendering(true));
    // A picture before the file is loaded is still the previous clip's.
    gate.rendered(true, true);
    EXPECT_FALSE(gate.firstFrameRendered());
    loadFile();
    gate.rendered(false, true);
    EXPECT_FALSE(gate.firstFrameRendered()) << "a redraw is no first picture";
    gate.rendered(true, false);
    EXPECT_TRUE(gate.firstFrameRendered()) << "taken without an area to draw in, it still counts";
    EXPECT_FALSE(gate.publishing());
}

TEST_F(FrameGateTest, AFirstPictureRenderedWhileLoadingIsShownAfterTheOpen)
{
    beginLoad();
    loadFile();
    gate.rendered(true, true);
    load.finish();
    gate.showFirstFrame();
    EXPECT_TRUE(gate.publishing());
    EXPECT_TRUE(gate.mayShowDirect(false));
    EXPECT_TRUE(gate.mayDraw(false));
    EXPECT_TRUE(gate.worthRendering(false));
    EXPECT_TRUE(gate.countsAsShown(true));
    EXPECT_FALSE(gate.countsAsShown(false));
}

// A late first picture: the last picture holds, redraws stay off, the first new one opens the gate.
TEST_F(FrameGateTest, ALateFirstPictureOpensTheGateWhenItComes)
{
    beginLoad();
    loadFile();
    load.finish();
    gate.awaitFirstFrame();
    EXPECT_FALSE(gate.mayShowDirect(false));
    EXPECT_FALSE(gate.mayDraw(false));
    EXPECT_TRUE(gate.mayShowDirect(true));
    EXPECT_TRUE(gate.mayDraw(true));
    gate.rendered(true, false);
    EXPECT_FALSE(gate.publishing()) << "a picture taken but not drawn shows nothing";
    gate.rendered(false, true);
    EXPECT_FALSE(gate.publishing()) << "a redraw is not the first picture";
    gate.rendered(true, true);
    EXPECT_TRUE(gate.publishing());
    EXPECT_TRUE(gate.mayDraw(false));
}

TEST_F(FrameGateTest, TheNextLoadClosesTheGateAgain)
{
    beginLoad();
    loadFile();
    gate.rendered(true, true);
    load.finish();
    gate.showFirstFrame();
    beginLoad();
    EXPECT_FALSE(gate.publishing());
    EXPECT_FALSE(gate.firstFrameRendered());
    EXPECT_FALSE(gate.mayDraw(true));
    // A failed load leaves the gate shut: the last picture stays.
    load.finish();
    EXPECT_FALSE(gate.mayDraw(false));
    EXPECT_FALSE(gate.mayShowDirect(true));
}

}  // namespace
