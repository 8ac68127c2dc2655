#include "PatchViewFixture.h"

#include "ui/Style.h"

namespace tl::test
{
namespace
{
using Hit = PatchView::Hit;
using K = Hit::Kind;

struct HitCase
{
    int x, y;
    Hit expected;
};

void expectHits (PatchView& view, const std::vector<HitCase>& cases)
{
    for (const auto& c : cases)
    {
        const auto hit = access (view).hitAt ({ c.x, c.y });
        EXPECT_EQ (hit.kind, c.expected.kind) << "at " << c.x << ", " << c.y;
        EXPECT_EQ (hit.index, c.expected.index) << "at " << c.x << ", " << c.y;
    }
}

std::vector<int> xsOf (const std::vector<PatchView::Strip>& strips)
{
    std::vector<int> xs;
    for (const auto& s : strips)
        xs.push_back (s.x);
    return xs;
}
} // namespace

using PatchViewGeometry = PatchViewFixture;

TEST_F (PatchViewGeometry, placesGroupsStripsAndOneCablePerStripPair)
{
    scene();
    auto& view = makeView();

    ASSERT_EQ (access (view).groups.size(), 2u);
    // One shown strip still makes a 160-pixel group; the next starts 184 pixels on.
    EXPECT_EQ (access (view).groups[0].x, 24);
    EXPECT_EQ (access (view).groups[0].width, 160);
    EXPECT_EQ (access (view).groups[1].x, 208);
    EXPECT_EQ (access (view).groups[1].channels, 3);
    EXPECT_EQ (access (view).groups[1].hidden, 1);
    EXPECT_EQ (access (view).addTileX, 392);
    EXPECT_EQ (access (view).inputContentWidth, 616);

    EXPECT_EQ (xsOf (access (view).inputStrips), (std::vector<int> { 24, 208, 288 }));
    EXPECT_EQ (access (view).inputStrips[1].channel2, 1);
    EXPECT_EQ (access (view).inputStrips[1].width, 2);
    EXPECT_EQ (access (view).inputStrips[2].channel, 3);
    EXPECT_EQ (xsOf (access (view).outputStrips), (std::vector<int> { 24, 104, 184 }));
    EXPECT_EQ (access (view).outputTotal, 3);
    EXPECT_EQ (access (view).outputContentWidth, 284);

    // The stereo pair's two routes are one cable; the hidden strip's route has none.
    ASSERT_EQ (access (view).cables.size(), 2u);
    EXPECT_EQ (access (view).cables[0].in, 0);
    EXPECT_EQ (access (view).cables[0].out, 0);
    EXPECT_EQ (access (view).cables[1].in, 1);
    EXPECT_EQ (access (view).cables[1].out, 1);
    EXPECT_FALSE (access (view).cables[0].live); // no session yet
}

TEST_F (PatchViewGeometry, editModeShowsHiddenStripsAndTheirCables)
{
    scene();
    auto& view = makeView();
    access (view).editMode = true;
    access (view).rebuild();

    EXPECT_EQ (xsOf (access (view).inputStrips), (std::vector<int> { 24, 208, 288, 368 }));
    EXPECT_TRUE (access (view).inputStrips[2].hidden);
    EXPECT_EQ (access (view).groups[1].width, 236);
    EXPECT_EQ (access (view).addTileX, 468);

    ASSERT_EQ (access (view).cables.size(), 3u);
    EXPECT_EQ (access (view).cables[2].in, 2);
    EXPECT_EQ (access (view).cables[2].out, 2);
}

TEST_F (PatchViewGeometry, emptyLayoutLeavesOnlyTheAddTile)
{
    auto& view = makeView();

    EXPECT_TRUE (access (view).groups.empty());
    EXPECT_EQ (access (view).addTileX, 24);
    EXPECT_EQ (access (view).inputContentWidth, 248);
    EXPECT_EQ (access (view).outputContentWidth, 48);
    expectHits (view, { { 30, 100, { K::addInput, -1 } },
                        { 30, 400, { K::outputHeader, -1 } },
                        { 400, 300, { K::background, -1 } } });
}

TEST_F (PatchViewGeometry, hitsInNormalMode)
{
    scene();
    auto& view = makeView();

    expectHits (view, {
        { 30, 20, { K::inputHeader, 0 } },
        { 190, 20, { K::none, -1 } },       // between the two groups
        { 210, 41, { K::inputHeader, 1 } },
        { 30, 60, { K::trimKnob, 0 } },
        { 30, 101, { K::trimKnob, 0 } },
        { 30, 102, { K::inputFader, 0 } },
        { 30, 197, { K::inputStrip, 0 } },  // between fader and mute button
        { 30, 210, { K::inputMute, 0 } },
        { 30, 230, { K::inputStrip, 0 } },
        { 30, 237, { K::inputJack, 0 } },
        { 290, 255, { K::inputJack, 2 } },
        { 100, 150, { K::none, -1 } },      // the gap after strip 0
        { 400, 100, { K::addInput, -1 } },
        { 400, 45, { K::none, -1 } },       // above the add tile
        { 30, 364, { K::outputJack, 0 } },
        { 30, 383, { K::outputJack, 0 } },
        { 30, 390, { K::outputStrip, 0 } },
        { 110, 404, { K::outputFader, 1 } },
        { 110, 500, { K::outputMute, 1 } },
        { 190, 530, { K::outputLimiter, 2 } },
        { 190, 552, { K::outputStrip, 2 } },
        { 300, 450, { K::none, -1 } },      // right of the last output strip
        { 30, 560, { K::none, -1 } },       // no output scroll bar: nothing
        { 400, 570, { K::outputHeader, -1 } },
        { 700, 599, { K::outputHeader, -1 } },
        { 400, 300, { K::background, -1 } },
    });
}

TEST_F (PatchViewGeometry, hitsInEditMode)
{
    scene();
    auto& view = makeView();
    access (view).editMode = true;
    access (view).rebuild();

    expectHits (view, {
        { 30, 60, { K::inputStrip, 0 } },
        { 30, 106, { K::inputShowSwitch, 0 } },
        { 30, 150, { K::inputStrip, 0 } },       // Mic has no channel to pair with
        { 210, 150, { K::inputPairSwitch, 1 } }, // stereo
        { 290, 133, { K::inputShowSwitch, 2 } },
        { 290, 140, { K::inputPairSwitch, 2 } }, // channel 3 may pair with 4, hidden or not
        { 370, 150, { K::inputStrip, 3 } },      // channel 4 is the last
        { 30, 240, { K::inputJack, 0 } },
        { 30, 404, { K::outputShowSwitch, 0 } },
        { 30, 440, { K::outputPairSwitch, 0 } },
        { 190, 440, { K::outputStrip, 2 } },     // output 5 is the last
        { 190, 500, { K::outputStrip, 2 } },     // no buttons in edit mode
    });
}

TEST_F (PatchViewGeometry, outputRowWithoutStripsIsTheOutputHeader)
{
    scene();
    layout().outputs.clear();
    layout().routes.clear();
    auto& view = makeView();

    EXPECT_EQ (access (view).outputTotal, 0);
    expectHits (view, { { 30, 364, { K::outputHeader, -1 } },
                        { 700, 500, { K::outputHeader, -1 } },
                        { 30, 240, { K::inputJack, 0 } } });
}

TEST_F (PatchViewGeometry, shortViewIsPlacedAs552PixelsTall)
{
    scene();
    // 250 wide: both rows are wider than the view, so both scroll bars exist.
    auto& view = makeView (250, 500);

    expectHits (view, {
        { 30, 5, { K::inputScrollbar, -1 } },
        { 30, 316, { K::outputJack, 0 } },      // 552 − 236
        { 110, 460, { K::outputMute, 1 } },
        { 30, 515, { K::outputScrollbar, -1 } }, // 552 − 42 … 552 − 29
        { 30, 530, { K::outputHeader, -1 } },
        { 230, 515, { K::none, -1 } },           // right of the track
    });
}

TEST_F (PatchViewGeometry, cableHitsOnlyCloserThanSevenPixels)
{
    scene();
    auto& view = makeView();

    // Mic → out 1/2 runs straight down at x 62; its middle sample lies at y (600 + 20) / 2.
    expectHits (view, { { 62, 310, { K::cable, 0 } },
                        { 68, 310, { K::cable, 0 } },
                        { 69, 310, { K::background, -1 } },
                        { 55, 310, { K::background, -1 } },
                        { 62, 256, { K::cable, 0 } } });
}

TEST_F (PatchViewGeometry, everyCableAnswersAlongItsWholeLength)
{
    // Long diagonal cables at large sizes are where the sampled curve left
    // gaps of dozens of pixels between the points that a press could reach.
    largeLayout();

    for (const auto& [w, h] : { std::pair { 1280, 760 }, std::pair { 1920, 1080 } })
    {
        auto& view = makeView (w, h);
        const auto& geometry = view.geometry();
        ASSERT_EQ (access (view).cables.size(), 256u);
        int walked = 0, misses = 0;

        for (int c = 0; c < (int) access (view).cables.size(); ++c)
        {
            const auto& cable = access (view).cables[(size_t) c];
            const auto curve = PatchGeometry::curveOf (view.geometry().inputs[(size_t) cable.in].jack, view.geometry().outputs[(size_t) cable.out].jack);

            for (int j = 0; j <= 1000; ++j)
            {
                // The pixel under the true curve, wherever the band lets a press reach cables.
                const auto p = PatchGeometry::pointAt (curve, (float) j / 1000.0f).roundToInt();
                if (! geometry.cableBand.contains (p))
                    continue;

                ++walked;
                const auto hit = access (view).hitAt (p);
                const bool answered = hit.kind == K::cable
                                   && (hit.index == c
                                       || geometry.cables[(size_t) hit.index].distanceTo (p.toFloat())
                                              <= geometry.cables[(size_t) c].distanceTo (p.toFloat()));
                if (! answered && ++misses <= 5)
                    ADD_FAILURE() << w << " x " << h << ": cable " << c << " misses at " << p.x << ", " << p.y;
            }
        }

        EXPECT_EQ (misses, 0) << w << " x " << h;
        EXPECT_GT (walked, 50000) << "cables to strips beyond the right edge are partly out of view";
    }
}

TEST_F (PatchViewGeometry, directionMarksAnswerForTheirCable)
{
    // The marks' wings reach further from the line than a press on the line
    // may; every pixel painted for a lone cable still hits it.
    scene();
    layout().routes = { { 1, 0, 4 } }; // Synth 1/2 (stereo, big marks) to out 5
    auto& view = makeView();
    ASSERT_EQ (access (view).cables.size(), 1u);

    const auto image = render();
    const auto band = view.geometry().cableBand;
    int inked = 0;

    for (int y = band.getY(); y < band.getBottom(); ++y)
    {
        for (int x = band.getX(); x < band.getRight(); ++x)
        {
            if (image.getPixelAt (x, y).getBrightness() < style::ground.getBrightness() + 0.08f)
                continue;

            ++inked;
            EXPECT_EQ (access (view).hitAt ({ x, y }), (Hit { K::cable, 0 })) << "at " << x << ", " << y;
        }
    }

    EXPECT_GT (inked, 300);
}

TEST_F (PatchViewGeometry, scrollingMovesHitsAndIsClamped)
{
    scene();
    auto& view = makeView (300, 600);

    access (view).scrollIn = 1000;
    access (view).scrollOut = -5;
    view.resized();
    EXPECT_EQ (access (view).scrollIn, 616 - 300);
    EXPECT_EQ (access (view).scrollOut, 0);

    access (view).scrollIn = 184;
    expectHits (view, { { 30, 60, { K::trimKnob, 1 } },
                        { 30, 20, { K::inputHeader, 1 } } });

    // Widening the view clamps again.
    view.setSize (1000, 600);
    EXPECT_EQ (access (view).scrollIn, 0);
}

TEST_F (PatchViewGeometry, rebuildPrunesTheSelection)
{
    scene();
    auto& view = makeView();
    access (view).selectedStrips = { { true, 1, 3 }, { true, 1, 2 }, { false, 0, 4 }, { true, 7, 0 } };
    access (view).selectedCables = { { 0, 0, 0 }, { 1, 0, 2 }, { 0, 0, 4 } };

    // Hiding keeps a strip's key; becoming a pair's second channel drops it.
    layout().inputs[1].channels[3].hidden = true;
    layout().pairInputs (1, 2, 3);
    access (view).rebuild();

    EXPECT_EQ (access (view).selectedStrips, (std::vector<PatchView::StripKey> { { true, 1, 2 }, { false, 0, 4 } }));
    EXPECT_EQ (access (view).selectedCables, (std::vector<PatchView::CableKey> { { 0, 0, 0 }, { 1, 0, 2 } }));
}

TEST_F (PatchViewGeometry, layoutChangeKeepsMetersWhileStripCountsStay)
{
    scene();
    auto& view = makeView();
    access (view).inputLevels[0] = { 0.5f, 0.0f };
    access (view).outputLevels[1] = { 0.25f, 0.125f };

    layout().inputs[0].channels[0].volumeDb = -6.0f;
    view.layoutChanged();
    EXPECT_EQ (access (view).inputLevels[0].first, 0.5f);
    EXPECT_EQ (access (view).outputLevels[1].second, 0.125f);

    // Edit mode shows the hidden strip: another count, so the meters restart.
    access (view).editMode = true;
    view.layoutChanged();
    EXPECT_EQ (access (view).inputLevels[0].first, 0.0f);
    EXPECT_EQ (access (view).outputLevels[1].second, 0.125f); // output count unchanged

    access (view).rebuild();
    EXPECT_EQ (access (view).outputLevels[1].second, 0.0f);
}

TEST_F (PatchViewGeometry, cablesAreLiveWhileTheSessionRuns)
{
    scene();
    devicesOfScene();
    start();
    auto& view = makeView();

    ASSERT_EQ (access (view).cables.size(), 2u);
    EXPECT_TRUE (access (view).cables[0].live);
    EXPECT_TRUE (access (view).cables[1].live);
}
} // namespace tl::test
