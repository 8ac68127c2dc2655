/*
 * Checks what a PatchView draws by painting it into images off screen and reading pixels back,
 * without relying on a real mouse or monitor. The tests put the view into a state through the
 * fixture and the access() fields, then compare single pixels, count drawn pixels, or compare two
 * whole images. Pixel coordinates are fixed to the fixture's scene and the size given to makeView,
 * so a change of layout moves them. Tests that need a running session call scene, devices, start
 * and makeView in that order, and call rebuild after changing what the view derives from the
 * layout or session. The repaint tests log the areas the view invalidates, paint just those over
 * an old picture, and expect the same pixels as a full paint.
 */
#include "PatchViewFixture.h"

#include "ui/PatchViewDrawing.h"
#include "ui/Style.h"

#include <cmath>
#include <cstdlib>

namespace tl::test
{
namespace
{
using Hit = PatchView::Hit;
using K = Hit::Kind;

// Compares channel by channel, so a tolerance of 3 lets red, green and blue each be off by 3 at
// once. The channels are unsigned bytes that widen to int before the subtraction, so a negative
// difference survives for std::abs. Alpha is ignored, unlike in differingPixels.
bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Passing true keeps the alpha in the text, so a failure message also shows a pixel that was left
// transparent, which near does not notice.
std::string hex (juce::Colour c)
{
    return c.toDisplayString (true).toStdString();
}

/** Pixels in `area` that differ clearly from the ground colour. */
int inkIn (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    // The area is not clipped to the image. JUCE reads pixels outside an image as transparent
    // black, so callers keep their areas inside.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! near (image.getPixelAt (x, y), style::ground, 20))
                ++count;
    return count;
}

/** Records what a component asks to repaint, without a window. */
struct RepaintLog final : juce::CachedComponentImage
{
    // Held by reference: the test reads and clears the very vector that the view's repaint
    // requests append to.
    explicit RepaintLog (std::vector<juce::Rectangle<int>>& a) : areas (a) {}
    void paint (juce::Graphics&) override {}
    // A request for the whole view is logged as an empty rectangle at (-1, -1). JUCE clips other
    // requests to the component, so their x is never negative, and the tests tell the two apart by
    // checking x >= 0. Returning false stops JUCE from passing the request on to a parent or
    // window.
    bool invalidateAll() override { areas.push_back ({ -1, -1, 0, 0 }); return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return false; }
    void releaseResources() override {}
    std::vector<juce::Rectangle<int>>& areas;
};

/** Pixels where two images of one size differ by more than `levels` in some channel. */
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int>* where = nullptr, int levels = 0)
{
    // The images must have one size, as the loops run over a's. The default of 0 levels asks for
    // exact equality, alpha included.
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                std::abs (p.getRed() - q.getRed()) > levels || std::abs (p.getGreen() - q.getGreen()) > levels
                || std::abs (p.getBlue() - q.getBlue()) > levels || std::abs (p.getAlpha() - q.getAlpha()) > levels)
            {
                ++count;
                // Grows to the bounding box of the differing pixels, for use in a failure message.
                // Callers pass an empty rectangle, since one already filled would be kept in the
                // union.
                if (where != nullptr)
                    *where = where->isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : where->getUnion ({ x, y, 1, 1 });
            }
    return count;
}

/** The view painted whole, or where clip says, into an image at a screen
    scale, through a Graphics with the scale's transform as a HiDPI peer paints. */
juce::Image paintAt (PatchView& view, int scale, const juce::RectangleList<int>* clip = nullptr, juce::Image image = {})
{
    // An image passed in is painted over, not copied: juce::Image is a shared handle, so the
    // caller's pixels change too. Without one, painting starts on transparent pixels.
    if (! image.isValid())
        image = juce::Image (juce::Image::ARGB, view.getWidth() * scale, view.getHeight() * scale, true);

    juce::Graphics g (image);
    // The scale comes before the clip, so the clip is given in the view's own coordinates, as the
    // repaint requests are. At scale 2 an area 10 wide covers 20 image columns.
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    if (clip != nullptr)
        g.reduceClipRegion (*clip);
    view.paint (g);
    return image;
}

/** A new view in like's state, painted whole: its cable layer is drawn afresh. */
juce::Image drawnAfresh (Patchbay& patchbay, PatchView& like, int scale)
{
    // A second view has no layer from earlier paints, so nothing outdated can reach its picture.
    // Only the fields below are carried over; a test that changes other state, such as a drag in
    // progress, has to add it here or the two pictures will differ for that reason.
    PatchView view (patchbay);
    view.setSize (like.getWidth(), like.getHeight());
    // Edit mode is set before rebuild so that the rebuilt view reflects it. Scrolls, hover and
    // selection follow, so nothing rebuild does can disturb the copied values.
    access (view).editMode = access (like).editMode;
    access (view).rebuild();
    access (view).scrollIn = access (like).scrollIn;
    access (view).scrollOut = access (like).scrollOut;
    access (view).hover = access (like).hover;
    access (view).selectedCables = access (like).selectedCables;
    return paintAt (view, scale);
}

// The press position and press time equal the event's own, and the dragged flag is false, even
// when the event is sent as a drag. The view therefore has to remember from mouseDown where a drag
// began, as JUCE's drag distance would read zero here.
juce::MouseEvent mouseAt (PatchView& view, juce::Point<float> at, int mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (mods),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, now, at, now, 1,
                             false);
}
} // namespace

// Pins the rounding to one decimal and its edges. At -60 and below the text is "off", without a
// unit even when one is asked for, while -59.95 rounds to "-60" and stays a number. Values that
// round to zero lose their sign, so -0.049 gives "0", and a zero decimal is dropped, so 2.96 gives
// "+3".
TEST (PatchViewText, dbText)
{
    struct Case
    {
        float dB;
        bool unit;
        const char* text;
    };

    for (const auto& c : { Case { -60.0f, false, "off" }, Case { -75.0f, true, "off" }, Case { 0.0f, false, "0" },
                           Case { 0.04f, true, "0 dB" }, Case { -0.049f, false, "0" }, Case { 3.0f, false, "+3" },
                           Case { 6.0f, false, "+6" }, Case { -6.5f, false, "-6.5" }, Case { 2.96f, false, "+3" },
                           Case { -12.36f, false, "-12.4" }, Case { -12.4f, true, "-12.4 dB" }, Case { 0.5f, true, "+0.5 dB" },
                           Case { 23.94f, false, "+23.9" }, Case { -59.95f, false, "-60" } })
        EXPECT_EQ (PatchViewTestAccess::dbText (c.dB, c.unit), juce::String (c.text)) << c.dB;
}

using PatchViewPaint = PatchViewFixture;

TEST_F (PatchViewPaint, aHeaderShortensItsLongerTextFirst)
{
    // Beside the texts a header keeps 46 px: its dot, gaps, menu arrow and a
    // gap before the next group.
    constexpr int besides = 46;
    const juce::String shortName ("Mic"), longName ("USB Microphone of Considerable Length");
    const juce::String shortSubtitle ("2 inputs"), longSubtitle ("2 inputs, 6.5 ms, clock from the output, 48 kHz");
    // With far more width than any text here needs, fitHeader returns the unshortened widths. The
    // cases are built from these measured widths, so they do not depend on the metrics of one
    // font.
    const auto full = [] (const juce::String& title, const juce::String& subtitle) { return drawing::fitHeader (100000, title, subtitle); };

    struct Case
    {
        const juce::String& title;
        const juce::String& subtitle;
        int width;
        bool titleKept, subtitleKept;
    };

    const auto shortLong = full (shortName, longSubtitle);
    const auto longShort = full (longName, shortSubtitle);
    const auto longLong = full (longName, longSubtitle);
    // Twice the shorter text less 20 gives each text an equal share 10 pixels below the shorter
    // one's full width. Neither can then be kept whole, whichever of the two is longer.
    const int bothCutRoom = 2 * std::min (longLong.title, longLong.subtitle) - 20;

    for (const auto& c : { Case { shortName, shortSubtitle, 400, true, true },
                           // The longer gives way alone while it is still the longer.
                           Case { shortName, longSubtitle, besides + shortLong.title + shortLong.subtitle / 2, true, false },
                           Case { longName, shortSubtitle, besides + longShort.title / 2 + longShort.subtitle, false, true },
                           // Past that, both give way alike.
                           Case { longName, longSubtitle, besides + bothCutRoom, false, false },
                           Case { longName, longSubtitle, 10, false, false } })
    {
        // A text counts as kept when its width equals the width it gets with unlimited room.
        const auto whole = full (c.title, c.subtitle);
        const auto fit = drawing::fitHeader (c.width, c.title, c.subtitle);
        SCOPED_TRACE (c.title + " / " + c.subtitle + " in " + juce::String (c.width));

        EXPECT_EQ (fit.title == whole.title, c.titleKept);
        EXPECT_EQ (fit.subtitle == whole.subtitle, c.subtitleKept);
        EXPECT_EQ (fit.shortened, ! (c.titleKept && c.subtitleKept));
        EXPECT_GE (fit.title, 0);
        EXPECT_GE (fit.subtitle, 0);
        // At width 10 the room beside the fixed 46 pixels is negative, so the widths cannot add up
        // to it. The sum is checked only where both texts still have some width.
        if (fit.shortened && fit.title > 0 && fit.subtitle > 0)
        {
            EXPECT_EQ (fit.title + fit.subtitle, c.width - besides) << "shortened texts use the room, no more";
        }
        if (! c.titleKept && ! c.subtitleKept)
        {
            // One pixel of difference is allowed because an odd amount of room has no equal
            // halves.
            EXPECT_LE (std::abs (fit.title - fit.subtitle), 1) << "texts cut alike end alike";
        }
    }
}

// Pins the curve of the fader as well as its ends. The knob's top travels from y 184 at -60 dB to
// 108 at +6 dB, 76 pixels. A scale linear in decibels would put -15 dB near 132, but the expected
// row is 153, so lower levels get less travel.
TEST_F (PatchViewPaint, faderKnobSitsOnItsTravel)
{
    scene();
    makeView();

    // Column 54 crosses the dark track of input strip 0's fader (top at y 108):
    // the knob is the first bright row.
    for (const auto& [dB, top] : std::vector<std::pair<float, int>> { { -60.0f, 184 }, { -15.0f, 153 }, { 0.0f, 123 }, { 6.0f, 108 } })
    {
        // The volume is written straight into the layout and no rebuild follows, so painting has
        // to pick up the current value.
        layout().inputs[0].channels[0].volumeDb = dB;
        const auto image = render();

        // Stays -1 when no bright row is found, which then fails the lower bound below instead of
        // passing unnoticed.
        int first = -1;
        for (int y = 100; y < 200 && first < 0; ++y)
            if (image.getPixelAt (54, y).getBrightness() > 0.3f)
                first = y;

        // The knob's top may fall between two rows, so the row after the expected one is accepted
        // too.
        EXPECT_GE (first, top) << dB;
        EXPECT_LE (first, top + 1) << dB;
    }
}

// The pixel lies near the foot of the bar, where a level of 0.5 and one of 1.0 both reach, so its
// colour shows that the bar is coloured by the current level at its foot too. At 0.001 the bar
// does not reach the pixel and the empty well shows.
TEST_F (PatchViewPaint, meterBarColourFollowsTheLevel)
{
    scene();
    devicesOfScene();
    start();
    auto& view = makeView();

    struct Case
    {
        float level;
        juce::Colour colour;
    };

    for (const auto& c : { Case { 1.0f, style::stop }, Case { 0.75f, style::hot }, Case { 0.5f, style::signal },
                           Case { 0.001f, style::well } })
    {
        // Set directly, without updateMeters, so no decay changes the level before it is painted.
        access (view).inputLevels[0] = { c.level, 0.0f };
        const auto pixel = render().getPixelAt (75, 188); // near the foot of strip 0's bar
        EXPECT_TRUE (near (pixel, c.colour)) << c.level << ": " << hex (pixel);
    }
}

TEST_F (PatchViewPaint, stoppedSessionDrawsCablesAndJacksAsMissing)
{
    scene();
    devicesOfScene();
    makeView();

    // (60, 300) lies on the Mic cable, clear of its stereo core and arrows;
    // (62, 247) is the centre of its input jack.
    auto image = render();
    // The cable of a stopped session is translucent: alpha 0xBF is 191 of 255, about three
    // quarters, so the expected colour is blended over the ground. The jack below is expected in
    // the plain colour.
    EXPECT_TRUE (near (image.getPixelAt (60, 300), style::ground.overlaidWith (style::missing.withAlpha ((juce::uint8) 0xBF))))
        << hex (image.getPixelAt (60, 300));
    EXPECT_TRUE (near (image.getPixelAt (62, 247), style::missing)) << hex (image.getPixelAt (62, 247));

    start();
    // Starting the session does not by itself bring this view up to date; the rebuild makes it
    // take in the running state before the second picture.
    access (*made).rebuild();
    image = render();
    EXPECT_TRUE (near (image.getPixelAt (60, 300), style::accent)) << hex (image.getPixelAt (60, 300));
    EXPECT_TRUE (near (image.getPixelAt (62, 247), style::accent)) << hex (image.getPixelAt (62, 247));
}

// The first case is the baseline in which the hint shows, and each later case changes one thing
// that must hide it. The scene and view are made anew for every case, so one change cannot hide
// the hint for the next.
TEST_F (PatchViewPaint, hintLineOnlyInvitesTheFirstCable)
{
    struct Case
    {
        const char* name;
        std::function<void (PatchViewFixture&)> change;
        bool drawn;
    };

    const std::vector<Case> cases {
        { "empty band", [] (PatchViewFixture&) {}, true },
        { "edit mode", [] (PatchViewFixture& f) { access (*f.made).editMode = true; }, false },
        { "a cable", [] (PatchViewFixture& f) { f.layout().routes = { { 0, 0, 0 } }; }, false },
        { "a drag", [] (PatchViewFixture& f) { access (*f.made).dragMode = PatchView::DragMode::knob; }, false },
        { "no outputs", [] (PatchViewFixture& f) { f.layout().outputs.clear(); }, false },
    };

    for (const auto& c : cases)
    {
        scene();
        layout().routes.clear();
        makeView();
        c.change (*this);
        // Comes after the change, so that edits to the layout and to edit mode reach what the view
        // paints.
        access (*made).rebuild();

        // The hint is centred in the band: (0, 256, 800, 108) for a 600-pixel view.
        EXPECT_EQ (inkIn (render(), { 300, 302, 200, 16 }) > 0, c.drawn) << c.name;
    }
}

// Zero points straight up and the ends lie 135 degrees to either side. For +24 dB that is lower
// right: (68, 73) is 6 right of and 6 below the centre (62, 67), about 8.5 pixels out and so on
// the pointer. The dark point mirrors it, which catches a pointer turning the wrong way.
TEST_F (PatchViewPaint, trimPointerTurns135DegreesEachWay)
{
    scene();
    devicesOfScene();
    start();
    makeView();

    // The knob of strip 0 turns about (62, 67); its pointer lies 5 to 14 pixels out.
    struct Case
    {
        float trim;
        juce::Point<int> lit, dark;
    };

    for (const auto& c : { Case { 24.0f, { 68, 73 }, { 55, 73 } }, Case { -24.0f, { 55, 73 }, { 68, 73 } },
                           Case { 0.0f, { 61, 57 }, { 55, 73 } } })
    {
        layout().inputs[0].channels[0].trimDb = c.trim;
        const auto image = render();
        EXPECT_TRUE (near (image.getPixelAt (c.lit.x, c.lit.y), style::accent)) << c.trim;
        // The wide tolerance of 40 makes this check stricter: even a pixel only roughly in the
        // accent colour fails it.
        EXPECT_FALSE (near (image.getPixelAt (c.dark.x, c.dark.y), style::accent, 40)) << c.trim;
    }
}

// Hovering anywhere on a strip enlarges its jack only if the dragged cable could end there. A new
// cable needs the other side, so one pulled from output jack 0 may land on input strip 1 but one
// pulled from an input jack may not. A repatch moves an end along its own side, so there input to
// input counts. Without a drag, only hovering the jack itself enlarges it.
TEST_F (PatchViewPaint, dropTargetStripEnlargesItsJack)
{
    using D = PatchView::DragMode;

    struct Case
    {
        D mode;
        Hit pressed, hover;
        bool enlarged;
    };

    scene();
    makeView();

    // (253, 247) is 7.5 pixels right of strip 1's jack: inside the enlarged ring only.
    for (const auto& c : { Case { D::newCable, { K::outputJack, 0 }, { K::inputFader, 1 }, true },
                           Case { D::none, {}, { K::inputFader, 1 }, false },
                           Case { D::newCable, { K::inputJack, 0 }, { K::inputFader, 1 }, false },
                           Case { D::repatch, { K::inputJack, 0 }, { K::inputStrip, 1 }, true },
                           Case { D::none, {}, { K::inputJack, 1 }, true } })
    {
        access (*made).dragMode = c.mode;
        access (*made).pressed = c.pressed;
        access (*made).hover = c.hover;
        const auto pixel = render().getPixelAt (253, 247);
        EXPECT_EQ (! near (pixel, style::ground, 20), c.enlarged) << (int) c.mode << " " << (int) c.hover.kind << ": " << hex (pixel);
    }
}

TEST_F (PatchViewPaint, aPartialRepaintDrawsWhatAFullOneDraws)
{
    scene();
    makeView();
    const auto full = render();

    // Right of the Mic cable, where only its stroke edge and its middle arrowhead reach.
    const juce::Rectangle<int> area { 64, 290, 12, 30 };
    // Starts transparent, so any pixel of the area that the clipped paint leaves out differs from
    // the full picture.
    juce::Image part (juce::Image::ARGB, 800, 600, true);
    {
        juce::Graphics g (part);
        g.reduceClipRegion (area);
        made->paint (g);
    }

    // Guards the comparison: if the cable no longer reached this area, two empty pictures would
    // match and prove nothing.
    ASSERT_GT (inkIn (full, area), 0);
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += part.getPixelAt (x, y) == full.getPixelAt (x, y) ? 0 : 1;
    EXPECT_EQ (differing, 0);
}

// Drag, hover and selection state hold indices that can outlive the strips and cables they name.
// The test plants indices far past the end of the scene and expects painting and hit testing to
// check them before use. The area that is looked at surrounds strip 0's input jack at (62, 247),
// which shows that the paint went on.
TEST_F (PatchViewPaint, staleIndicesAreNeverRead)
{
    scene();
    auto& view = makeView();
    access (view).editMode = true;
    access (view).rebuild();

    for (const auto mode : { PatchView::DragMode::repatch, PatchView::DragMode::newCable })
    {
        for (const auto kind : { K::inputJack, K::outputJack })
        {
            access (view).dragMode = mode;
            access (view).pressed = { kind, 42 };
            access (view).hover = { K::cable, 99 };
            access (view).grabbed = { 0, 99, -1 };
            access (view).moveGrabbed = true;
            access (view).dragNow = { 400.0f, 300.0f };

            // Still the whole picture, drawn without touching what is not there.
            EXPECT_GT (inkIn (render(), { 56, 241, 12, 12 }), 0);
        }
    }

    // The lists are altered after the last rebuild, so the view meets a cable to an input strip
    // that does not exist and level lists shorter than its rows of strips.
    access (view).cables.push_back ({ 17, 0, true });
    access (view).inputLevels.clear();
    access (view).outputLevels.clear();
    access (view).outputGain.clear();
    EXPECT_GT (inkIn (render(), { 56, 241, 12, 12 }), 0);
    EXPECT_EQ (access (view).hitAt ({ 400, 300 }).kind, K::background);
}

TEST_F (PatchViewPaint, meterTicksDecaySnapAndResetTheMixState)
{
    scene();
    devicesOfScene();
    start();
    auto& view = makeView();
    auto& mix = patchbay->mix;
    const auto& state = patchbay->session->state();
    // Peaks are stored by mix slot, not by device, so the first device's slot is looked up through
    // the session state.
    const int micSlot = state.slotFirst[(size_t) patchbay->slotOf (0)];

    mix.inputPeak[(size_t) micSlot].store (0.5f);
    mix.outputPeak[0].store (0.25f);
    mix.outputPeak[1].store (0.5f);
    mix.limiterGain[1].store (0.6f);
    view.updateMeters();

    // One tick takes a new peak over unchanged. A stereo output keeps its two sides apart, but has
    // one gain for both: 0.6 from the right channel shows although only that channel was limited.
    EXPECT_EQ (access (view).inputLevels[0].first, 0.5f);
    EXPECT_EQ (access (view).outputLevels[0], std::make_pair (0.25f, 0.5f));
    EXPECT_EQ (access (view).outputGain[0], 0.6f);
    // Taken by exchange: the next block starts afresh.
    EXPECT_EQ (mix.inputPeak[(size_t) micSlot].load(), 0.0f);
    EXPECT_EQ (mix.outputPeak[1].load(), 0.0f);
    EXPECT_EQ (mix.limiterGain[1].load(), 1.0f);

    // With no new peak a level falls to 0.82 of itself, here 0.5 to 0.41. The limiter gain does
    // not ease back but returns to 1 at once.
    view.updateMeters();
    EXPECT_FLOAT_EQ (access (view).inputLevels[0].first, 0.5f * 0.82f);
    EXPECT_FLOAT_EQ (access (view).outputLevels[0].second, 0.5f * 0.82f);
    EXPECT_EQ (access (view).outputGain[0], 1.0f);

    // A peak above the decayed level wins; a level that decays below 0.0005 snaps to zero.
    mix.inputPeak[(size_t) micSlot].store (0.45f);
    // The old level would decay from 0.41 to about 0.336, so the new peak of 0.45 is above it and
    // replaces it.
    view.updateMeters();
    EXPECT_EQ (access (view).inputLevels[0].first, 0.45f);

    access (view).inputLevels[0].first = 0.0006f;
    // 0.0006 times 0.82 is 0.000492, just under 0.0005, so the level ends at exactly zero instead
    // of shrinking for ever.
    view.updateMeters();
    EXPECT_EQ (access (view).inputLevels[0].first, 0.0f);
}

// Checks the exact areas one meter tick asks to repaint. Levels that change without changing the
// picture must cost nothing, and meters outside the view must not be requested.
TEST_F (PatchViewPaint, meterTicksRepaintOnlyTheMetersThatMoved)
{
    scene();
    devicesOfScene();
    start();
    auto& view = makeView (800, 500);
    std::vector<juce::Rectangle<int>> repainted;
    // JUCE drops repaint requests of an invisible component before they reach the log, so without
    // this every case would see none.
    view.setVisible (true);
    // The view takes ownership of the log and deletes it.
    view.setCachedComponentImage (new RepaintLog (repainted));
    using Areas = std::vector<juce::Rectangle<int>>;

    struct Case
    {
        const char* name;
        std::function<void()> change;
        Areas expected;
    };

    // Strip 0's fader stands at (45, 108), its single meter at x + 28; output
    // strip 0's stereo fader at (45, 552 − 194), its meters at x + 25 and x + 31.
    const std::vector<Case> cases {
        { "nothing moved", [] {}, {} },
        { "an input meter falls", [&] { access (view).inputLevels[0].first = 0.5f; }, { { 73, 108, 5, 84 } } },
        { "a level below the scale falls, drawing nothing before and after", [&] { access (view).inputLevels[0].first = 0.0009f; }, {} },
        { "a peak arrives on the right of a stereo output", [&] { patchbay->mix.outputPeak[1].store (0.3f); }, { { 76, 358, 4, 84 } } },
        { "both sides of a stereo output move, as one area",
          [&] { patchbay->mix.outputPeak[0].store (0.3f); patchbay->mix.outputPeak[1].store (0.3f); }, { { 70, 358, 10, 84 } } },
        { "the limiter starts taking gain", [&] { layout().outputs[0].limiter = true; patchbay->mix.limiterGain[0].store (0.5f); },
          { { 77, 475, 6, 6 } } },
        { "partly scrolled off the left edge", [&] { access (view).scrollIn = 40; access (view).inputLevels[0].first = 0.5f; }, { { 33, 108, 5, 84 } } },
        { "scrolled out of view", [&] { access (view).scrollIn = 400; access (view).inputLevels[0].first = 0.5f; }, {} },
    };

    for (const auto& c : cases)
    {
        view.setSize (800, 500);
        // Lets the levels left by the previous case run out, so that the next tick repaints only
        // what the case changes. A level of 1.0 needs 39 ticks at 0.82 each to fall below 0.0005,
        // so 100 is ample.
        for (int settle = 0; settle < 100; ++settle)
            view.updateMeters();
        repainted.clear();

        c.change();
        view.updateMeters();
        EXPECT_EQ (repainted, c.expected) << c.name;
    }

    // Nothing is painted where nothing would be seen: in a hidden window (a
    // minimised one is not showing either), and in edit mode, which shows no meters.
    juce::Component window;
    window.setBounds (0, 0, 800, 500);
    // Gives the window a native peer, so that whether it is showing depends on its own visibility.
    window.addToDesktop (0);
    window.addAndMakeVisible (view);

    for (const auto* name : { "hidden window", "edit mode" })
    {
        access (view).editMode = std::string (name) == "edit mode";
        access (view).rebuild();
        // The window shows only in the edit mode case. Each case thus has a single reason for not
        // repainting: first the hidden window, then edit mode in a visible one.
        window.setVisible (access (view).editMode);
        // Cleared after the rebuild and the change of visibility, as those may ask for repaints of
        // their own.
        repainted.clear();

        access (view).inputLevels[0].first = 0.5f;
        view.updateMeters();
        EXPECT_NE (access (view).inputLevels[0].first, 0.5f) << name << ": the meters still run";
        EXPECT_TRUE (repainted.empty()) << name;
    }

    // The window is only the view's parent, not its owner, so the view is taken out before the
    // window goes out of scope.
    window.removeChildComponent (&view);
}

// Imitates a screen: the old picture stays, and only the areas the view asked for are painted over
// it. A pixel that changed outside those areas keeps its old colour and shows up against a full
// paint. The size limit stops the view from passing by asking for everything.
TEST_F (PatchViewPaint, repaintingOnlyWhatChangedPaintsWhatAFullPaintPaints)
{
    scene();
    devicesOfScene();
    start();
    auto& view = makeView (800, 640);
    std::vector<juce::Rectangle<int>> repainted;
    view.setVisible (true);
    view.setCachedComponentImage (new RepaintLog (repainted));
    const int micSlot = patchbay->session->state().slotFirst[(size_t) patchbay->slotOf (0)];
    const int synthSlot = patchbay->session->state().slotFirst[(size_t) patchbay->slotOf (1)];

    struct Case
    {
        const char* name;
        std::function<void()> change;
        int largestArea; ///< in pixels: a pair of meters or a strip's body at most, never the view
    };

    // What the main view does when the controller broadcasts a change.
    const auto broadcast = [&] { view.layoutChanged(); };

    // The order matters, since each case starts from what the one before left: the meters that
    // fall are the ones raised just before.
    const std::vector<Case> cases {
        { "meters moved",
          [&]
          {
              patchbay->mix.inputPeak[(size_t) micSlot].store (0.9f);
              patchbay->mix.inputPeak[(size_t) synthSlot + 1].store (1.0f);
              patchbay->mix.outputPeak[2].store (0.75f);
              view.updateMeters();
          },
          10 * 84 },
        { "meters fell", [&] { view.updateMeters(); }, 10 * 84 },
        { "an input fader dragged", [&] { access (view).setFaderFromY ({ K::inputFader, 1 }, 150); broadcast(); }, 76 * 202 },
        { "an output fader dragged while hovered", [&] { access (view).hover = { K::outputFader, 2 }; access (view).setFaderFromY ({ K::outputFader, 2 }, 500); broadcast(); }, 76 * 182 },
        { "a trim turned", [&] { patchbay->setInputTrimDb (0, 0, 12.0f); broadcast(); }, 76 * 202 },
        { "a mute and a limiter switched", [&] { patchbay->setInputMuted (1, 0, true); patchbay->setOutputLimiter (0, true); broadcast(); }, 76 * 202 },
    };

    access (view).inputLevels[1] = { 0.2f, 0.6f };
    access (view).outputLevels[0] = { 0.4f, 1.0f };

    for (const auto& c : cases)
    {
        auto screen = render();
        repainted.clear();
        c.change();

        // Each of these cases changes something visible, so an empty log means that a change was
        // missed.
        ASSERT_FALSE (repainted.empty()) << c.name;
        juce::RectangleList<int> areas;
        for (const auto& area : repainted)
        {
            EXPECT_GE (area.getX(), 0) << c.name << ": not the whole view";
            EXPECT_LE (area.getWidth() * area.getHeight(), c.largestArea) << c.name;
            areas.add (area);
        }

        {
            juce::Graphics g (screen);
            // Restricts painting to the union of the logged areas, as a window would after
            // collecting them.
            g.reduceClipRegion (areas);
            view.paint (g);
        }

        EXPECT_EQ (differingPixels (screen, render()), 0) << c.name;
    }
}

// The first group's name is swapped between one letter and a long text while everything else
// stays, so any difference inside the second header can come only from the first one writing
// across. This is done with the session stopped and running, as the state changes the subtitle.
TEST_F (PatchViewPaint, narrowGroupsKeepTheirHeaderTextsApart)
{
    // Two one-strip groups, 160 pixels wide with 24 between them, whose
    // names and subtitles need far more.
    scene();
    layout().inputs[0].name = "USB Microphone of Considerable Length";
    layout().inputs[1].channels.resize (1);
    // With one channel left in the device there is no partner to refer to, hence -1.
    layout().inputs[1].channels[0].pair = -1;
    layout().routes.clear();

    for (const bool running : { false, true })
    {
        if (running)
        {
            devices.addInput ("Mic", 1);
            devices.addInput ("Synth", 1);
            devices.addOutput ("Out", 5);
            start();
        }

        auto& view = makeView();
        // The left margin of 24, the first group's 160 and the gap of 24 put the second group at
        // 208. The areas below rely on this.
        ASSERT_EQ (access (view).groups[1].x, 208);
        const juce::Rectangle<int> secondHeader { 208, 12, 184, 30 };

        const auto withName = [&] (const char* name)
        {
            layout().inputs[0].name = name;
            // The rebuild is needed because the name was changed behind the view's back, directly
            // in the layout.
            access (view).rebuild();
            return render();
        };

        // Whatever the first header writes, the second's area stays the same.
        const auto shortName = withName ("M");
        const auto longName = withName ("USB Microphone of Considerable Length");
        int differing = 0;
        for (int y = secondHeader.getY(); y < secondHeader.getBottom(); ++y)
            for (int x = secondHeader.getX(); x < secondHeader.getRight(); ++x)
                differing += shortName.getPixelAt (x, y) == longName.getPixelAt (x, y) ? 0 : 1;
        EXPECT_EQ (differing, 0) << (running ? "running" : "stopped");
        EXPECT_GT (inkIn (longName, { 40, 12, 60, 30 }), 20) << "the shortened name still shows";

        // The full text is one hover away; a header that fits needs no tooltip.
        const auto tip = access (view).tooltipAt ({ 100, 25 });
        EXPECT_TRUE (tip.startsWith ("USB Microphone of Considerable Length\n")) << tip;
        EXPECT_TRUE (tip.contains (running ? "1 input, " : "not connected")) << tip;
        layout().inputs[0].name = "M";
        access (view).rebuild();
        EXPECT_EQ (access (view).tooltipAt ({ 30, 25 }), juce::String());
        EXPECT_EQ (access (view).tooltipAt ({ 100, 300 }), juce::String());
    }
}

// Probes every column of the track and compares what is seen with what a press does: on the thumb
// a press leaves the scroll as it is, beside it the scroll jumps. Painting and hit testing must
// therefore round the thumb's edges to the same columns.
TEST_F (PatchViewPaint, scrollThumbIsPressedWhereItIsPainted)
{
    // Two devices of six strips make an input row 1248 pixels wide.
    layout().inputs = { { "a", "A", std::vector<core::InputChannel> (6) }, { "b", "B", std::vector<core::InputChannel> (6) } };
    auto& view = makeView (904, 600);
    ASSERT_EQ (access (view).inputContentWidth, 1248);

    const auto event = [&view] (juce::Point<float> at)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
                                 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, now, at, now, 1, false);
    };

    struct Case
    {
        int width, scroll;
    };

    // Width 904 at scroll 78 puts the thumb's left edge exactly between two
    // columns; the others move it across the track and change its width.
    for (const auto& c : { Case { 904, 78 }, Case { 904, 0 }, Case { 904, 173 }, Case { 900, 211 }, Case { 1000, 5 },
                           Case { 1000, 123 }, Case { 1200, 27 } })
    {
        view.setSize (c.width, 600);
        access (view).scrollIn = c.scroll;
        const auto image = render();
        int thumbColumns = 0;

        for (int x = 24; x < c.width - 24; ++x)
        {
            // The track's middle row: the thumb is clearly lighter than the track.
            const bool painted = image.getPixelAt (x, 6).getRed() >= style::panel.getRed() + 12;
            thumbColumns += painted ? 1 : 0;

            view.mouseDown (event ({ (float) x, 6.0f }));
            const bool stayed = access (view).scrollIn == c.scroll;
            view.mouseUp (event ({ (float) x, 6.0f }));
            // A press beside the thumb moves the scroll, and the image was painted before the
            // loop, so scroll and hover are put back before the next column is tried.
            access (view).scrollIn = c.scroll;
            access (view).hover = {};

            EXPECT_EQ (painted, stayed) << "width " << c.width << ", scroll " << c.scroll << ", column " << x;
        }

        // The comparison above would also hold if no thumb were seen and no press kept the scroll.
        // Counting the columns rules that out and ties the width to the geometry.
        EXPECT_EQ (thumbColumns, PatchGeometry::thumbOf (1248, c.scroll, c.width, 3).getWidth()) << c.width;
    }
}

TEST_F (PatchViewPaint, wholeSceneInBothModes)
{
    scene();
    devicesOfScene();
    start();
    auto& view = makeView (1000, 640);
    access (view).selectedCables = { { 1, 0, 2 } };
    access (view).selectedStrips = { { false, 0, 4 } };
    access (view).hover = { K::cable, 0 };
    access (view).inputLevels[1] = { 0.8f, 0.3f };
    access (view).outputLevels[0] = { 1.0f, 0.05f };

    const auto normal = render();
    // The selected Synth cable is drawn in the text colour; its stereo core runs
    // down the middle, so look a little to the side of it.
    const auto onCable = PatchGeometry::pointAt (PatchGeometry::curveOf ({ 246.0f, 247.0f }, { 142.0f, 413.0f }), 0.25f)
                             .translated (1.8f, 0.0f).toInt();
    // The wide tolerance allows for a point near the edge of the stroke, where smoothing mixes in
    // other colours.
    EXPECT_TRUE (near (normal.getPixelAt (onCable.x, onCable.y), style::text, 40)) << hex (normal.getPixelAt (onCable.x, onCable.y));

    access (view).editMode = true;
    access (view).rebuild();
    const auto edit = render();
    // In edit mode the hidden third channel's cable appears, faded, from x 326 to output 5 at x 222.
    EXPECT_EQ (inkIn (normal, { 270, 340, 10, 10 }), 0);
    // The cable's straight line from x 326 to x 222 has its middle near (274, 330), inside this
    // area. The smaller area checked in the normal picture lies within it, so that check looks at
    // the same place.
    EXPECT_GT (inkIn (edit, { 260, 320, 40, 40 }), 0);

    // A developer can look at the pictures: TOLVANE_SNAPSHOT_DIR=/some/folder
    // writes them as binary PPM, which any image tool converts.
    if (const char* folder = std::getenv ("TOLVANE_SNAPSHOT_DIR"))
    {
        for (const auto& [name, image] : { std::make_pair ("patchview-normal.ppm", normal), std::make_pair ("patchview-edit.ppm", edit) })
        {
            juce::MemoryOutputStream out;
            // The header is text, with 255 as the largest value, and the pixels follow as three
            // raw bytes each. Alpha is dropped.
            out << "P6\n" << image.getWidth() << " " << image.getHeight() << "\n255\n";
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    for (const auto byte : { image.getPixelAt (x, y).getRed(), image.getPixelAt (x, y).getGreen(), image.getPixelAt (x, y).getBlue() })
                        out.writeByte ((char) byte);
            EXPECT_TRUE (juce::File (juce::String (folder)).getChildFile (name).replaceWithData (out.getData(), out.getDataSize()));
        }
    }
}
// The view keeps its drawn cables in an image between paints. Each change is made while that image
// is warm, and the next paint is compared with one by a new view that has no such image, so an
// outdated layer shows up as differing pixels.
TEST_F (PatchViewPaint, theCableLayerNeverShowsCablesThatChanged)
{
    scene();
    devicesOfScene();
    start();

    for (const int scale : { 1, 2 })
    {
        auto& view = makeView (300, 640);
        access (view).hover = { K::cable, 0 };
        access (view).selectedCables = { { 1, 0, 2 } };

        const auto cold = paintAt (view, scale);
        ASSERT_TRUE (access (view).layer.image.isValid());
        EXPECT_EQ (access (view).layer.image.getWidth(), 300 * scale) << "the layer has the screen's pixels";
        EXPECT_EQ (access (view).layer.image.getHeight(), view.geometry().cableClip.getHeight() * scale) << "the layer is the band";
        // Makes sure that there are cables to compare at all. The limit grows with the square of
        // the scale, as a shape covers four times the pixels at scale 2.
        EXPECT_GT (inkIn (cold, { 0, 260 * scale, 300 * scale, 150 * scale }), 200 * scale * scale);
        EXPECT_EQ (differingPixels (cold, paintAt (view, scale)), 0) << "a warm paint shows what a cold one showed";

        // Every change after the layer was made must show, never the old cables.
        const std::vector<std::pair<const char*, std::function<void()>>> changes {
            { "hover", [&] { access (view).hover = { K::cable, 1 }; } },
            { "selection", [&] { access (view).selectedCables.clear(); } },
            { "input scroll", [&] { access (view).scrollIn = 60; } },
            { "output scroll", [&] { access (view).scrollOut = 40; } },
            { "resize", [&] { view.setSize (260, 700); } },
            { "edit mode", [&] { access (view).editMode = true; access (view).rebuild(); } },
            { "session stopped", [&] { patchbay->session->stop(); access (view).rebuild(); } },
            { "rebuild", [&] { layout().routes.erase (layout().routes.begin()); access (view).rebuild(); } },
        };

        for (const auto& [name, change] : changes)
        {
            // Fills the layer with the state before the change. Without this paint there might be
            // no old layer to reuse and the comparison would prove little.
            paintAt (view, scale);
            change();
            EXPECT_EQ (differingPixels (drawnAfresh (*patchbay, view, scale), paintAt (view, scale)), 0) << name << " at scale " << scale;
        }

        // Undoes the removed route and the stopped session, so the next scale starts from the full
        // scene.
        scene();
        patchbay->reconcile();
    }
}

// Plays one continuous session with the mouse and checks after each gesture that the requested
// areas, painted over the old picture, give the full picture. A gesture may ask for nothing, as
// long as the picture has not changed either.
TEST_F (PatchViewPaint, gesturesRepaintOnlyWhatTheyChange)
{
    scene();
    devicesOfScene();
    start();
    using Point = juce::Point<float>;
    const int left = juce::ModifierKeys::leftButtonModifier, shift = juce::ModifierKeys::shiftModifier;

    for (const int scale : { 1, 2 })
    {
        auto& view = makeView (800, 640);
        std::vector<juce::Rectangle<int>> repainted;
        view.setVisible (true);
        view.setCachedComponentImage (new RepaintLog (repainted));

        const auto onCable = [&view] (int c)
        {
            // Takes a point in the middle of the cable's line from the current geometry, so it
            // lies on the cable wherever the layout puts it.
            const auto& line = view.geometry().cables[(size_t) c].line;
            return line[line.size() / 2];
        };
        const auto move = [&view] (Point at) { view.mouseMove (mouseAt (view, at, 0)); };
        const auto click = [&view, left] (Point at, int mods)
        {
            view.mouseDown (mouseAt (view, at, left | mods));
            // The release carries no button flag, only the other modifiers.
            view.mouseUp (mouseAt (view, at, mods));
        };
        const Point emptyBand { 600.0f, 330.0f };

        // The order is part of the test: the press on the empty band clears the selections made
        // just before it and starts the rubber band that the following drags resize.
        const std::vector<std::pair<const char*, std::function<void()>>> gestures {
            { "hover onto a cable", [&] { move (onCable (0)); } },
            { "hover from cable to cable", [&] { move (onCable (1)); } },
            { "hover onto a jack with a cable", [&] { move (view.geometry().inputs[1].jack); } },
            { "hover off into the band", [&] { move (emptyBand); } },
            { "hover onto a fader", [&] { move (view.geometry().outputs[1].fader.area.getCentre().toFloat()); } },
            { "hover onto a header", [&] { move ({ 240.0f, 25.0f }); } },
            { "hover onto the trim knob", [&] { move (view.geometry().inputs[0].knob.area.getCentre().toFloat()); } },
            { "a cable selected", [&] { click (onCable (0), 0); } },
            { "another added with shift", [&] { click (onCable (1), shift); } },
            { "a strip selected", [&] { click ({ 30.0f, 230.0f }, 0); } },
            { "a press on the empty band clears both", [&] { view.mouseDown (mouseAt (view, emptyBand, left)); } },
            { "the rubber band reaches a cable", [&] { view.mouseDrag (mouseAt (view, { 40.0f, 300.0f }, left)); } },
            { "the rubber band shrinks", [&] { view.mouseDrag (mouseAt (view, { 500.0f, 320.0f }, left)); } },
            { "the rubber band let go", [&] { view.mouseUp (mouseAt (view, { 500.0f, 320.0f }, 0)); } },
            { "a new cable pulled from a jack", [&] { view.mouseDown (mouseAt (view, view.geometry().inputs[2].jack, left)); } },
            { "the new cable dragged", [&] { view.mouseDrag (mouseAt (view, { 420.0f, 350.0f }, left)); } },
            { "the new cable over an output strip", [&] { view.mouseDrag (mouseAt (view, view.geometry().outputs[2].fader.area.getCentre().toFloat(), left)); } },
            { "the mouse leaves", [&] { view.mouseUp (mouseAt (view, { 420.0f, 350.0f }, 0)); view.mouseExit (mouseAt (view, { 799.0f, 300.0f }, 0)); } },
        };

        auto screen = paintAt (view, scale);

        for (const auto& [name, gesture] : gestures)
        {
            repainted.clear();
            gesture();

            juce::RectangleList<int> areas;
            for (const auto& area : repainted)
            {
                EXPECT_GE (area.getX(), 0) << name << ": not the whole view";
                areas.add (area);
            }

            double covered = 0.0;
            // RectangleList keeps its rectangles from overlapping, so each pixel counts once
            // however often it was requested. The limit is a quarter of the view, 128000 pixels,
            // in view coordinates and thus the same at both scales.
            for (const auto& area : areas)
                covered += (double) area.getWidth() * area.getHeight();
            EXPECT_LT (covered, 800.0 * 640.0 / 4.0) << name;

            screen = paintAt (view, scale, &areas, screen);
            const auto full = paintAt (view, scale);
            juce::Rectangle<int> where;
            // JUCE's renderer stops a shape that runs on past the right edge
            // of the clip 1/256 of a pixel short of it: the last column of a
            // repainted area may come out one level off where a path crosses it.
            EXPECT_EQ (differingPixels (screen, full, &where, 1), 0) << name << " at scale " << scale << ", within " << where.toString();
            // The next gesture starts from the full picture, so that the one level allowed here
            // cannot add up from gesture to gesture.
            screen = full;
        }
    }
}
} // namespace tl::test
