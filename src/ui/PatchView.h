#pragma once

#include "controller/Patchbay.h"
#include "ui/PatchGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tl
{
class PatchAccessibility;

/** The patch editor: input devices as groups of strips in the top row, the
    output device's strips in the bottom row, cables in the band between.
    It derives its records from the controller's layout in rebuild() and
    changes the layout only through the controller. Message thread only.

    Public are the value types it speaks in, what the main view calls and the
    component's overrides; the rest is its own. Tests and the benchmark reach
    the rest through one access struct (tests/support/PatchViewTestAccess.h). */
class PatchView final : public juce::Component,
                        public juce::TooltipClient
{
public:
    /** One shown strip: a single channel or a stereo pair. */
    struct Strip
    {
        std::int32_t device = 0;   ///< layout input device; 0 for output strips
        std::int32_t channel = 0;  ///< first (or only) channel
        std::int32_t channel2 = -1; ///< second channel of a stereo strip, −1 for a single one
        std::int32_t width = 1;    ///< 1 single, 2 stereo
        bool hidden = false;       ///< hidden in the layout (shown only in edit mode)
        std::int32_t x = 0;        ///< unscrolled left edge
    };

    /** One input device's column group. */
    struct Group
    {
        std::int32_t device = 0;
        std::int32_t x = 0;
        std::int32_t width = 0;
        std::int32_t channels = 0; ///< strips of the device in the layout, shown and hidden
        std::int32_t hidden = 0;   ///< how many of those are hidden
    };

    /** One connected strip pair; a stereo connection's two routes make one cable. */
    struct Cable
    {
        std::int32_t in = 0;  ///< index into inputStrips
        std::int32_t out = 0; ///< index into outputStrips
        bool live = false;    ///< both ends exist in the running session
    };

    /** A strip's identity in the layout, stable across rebuilds. */
    struct StripKey
    {
        bool input = true;
        int device = 0; ///< 0 for outputs
        int channel = 0;

        bool operator== (const StripKey& o) const noexcept { return input == o.input && device == o.device && channel == o.channel; }
        bool operator!= (const StripKey& o) const noexcept { return ! (*this == o); }
    };

    /** A cable's identity in the layout, made from the strips' first channels. */
    struct CableKey
    {
        int device = 0;
        int inChannel = 0;
        int outChannel = 0;

        bool operator== (const CableKey& o) const noexcept { return device == o.device && inChannel == o.inChannel && outChannel == o.outChannel; }
        bool operator!= (const CableKey& o) const noexcept { return ! (*this == o); }
    };

    /** What lies under a point. */
    struct Hit
    {
        enum class Kind : std::int32_t
        {
            none = 0,
            trimKnob,
            inputFader,
            inputMute,
            inputJack,
            outputJack,
            outputFader,
            outputMute,
            outputLimiter,
            inputShowSwitch,
            inputPairSwitch,
            outputShowSwitch,
            outputPairSwitch,
            inputStrip,
            outputStrip,
            inputHeader,
            outputHeader,
            addInput,
            cable,
            inputScrollbar,
            outputScrollbar,
            background
        };

        Kind kind = Kind::none;
        int index = -1; ///< strip, input device or cable; −1 where none

        bool operator== (const Hit& o) const noexcept { return kind == o.kind && index == o.index; }
        bool operator!= (const Hit& o) const noexcept { return ! (*this == o); }

        /** Kinds 1, 2, 3, 4, 9, 10 and 13: some part of an input strip. */
        bool onInputStrip() const noexcept;
        /** Kinds 5, 6, 7, 8, 11, 12 and 14: some part of an output strip. */
        bool onOutputStrip() const noexcept;
    };

    enum class DragMode
    {
        none = 0,
        knob,
        fader,
        newCable,
        repatch,
        lasso,
        scroll
    };

    /** A place the keyboard stands on: a strip (and its jack), a header or a tile. */
    struct Stop
    {
        enum class Kind : std::int32_t
        {
            none = 0,
            inputHeader,  ///< index = layout input device
            inputStrip,   ///< index = input strip
            addInput,
            outputStrip,  ///< index = output strip
            outputTile,   ///< "choose the output device", while there is none
            outputHeader
        };

        Kind kind = Kind::none;
        int index = -1;

        bool operator== (const Stop& o) const noexcept { return kind == o.kind && index == o.index; }
        bool operator!= (const Stop& o) const noexcept { return ! (*this == o); }
    };

    explicit PatchView (Patchbay& patchbay);
    ~PatchView() override;

    /** Derives the view from the layout again and repaints what changed; the
        meters keep their levels where the strip counts stay. */
    void layoutChanged();

    /** Edit mode shows hidden strips and the show and pair switches, and
        hides what they would cover. Rebuilds and repaints on a change. */
    void setEditMode (bool on);
    bool isInEditMode() const noexcept { return editMode; }

    /** Tooltips, on or off. JUCE's tooltip window looks for the mouse eight
        times a second for as long as it exists, so it exists only while the
        window is in front and on screen (when JUCE would show tooltips). */
    void showTooltips (bool shown);

    /** Takes and decays the meters and limiter gains; repaints the meter bands.
        Message thread, every tick of the main view's meter timer. */
    void updateMeters();

    /** Where every part of the view lies now: worked out again after a
        rebuild, a resize, a scroll or a change of mode, and kept in between. */
    const PatchGeometry& geometry() const;

    /** Command-Z undoes, Shift-Command-Z redoes; true when the key was one of them. */
    static bool undoShortcut (Patchbay&, const juce::KeyPress&);

    /** Items a layer above adds to the menu of a single strip (MIDI learn),
        with ids from stripExtraFirstId up, and what it does with the one chosen. */
    static constexpr int stripExtraFirstId = 100;
    std::function<void (juce::PopupMenu&, const StripKey&)> addStripExtras;
    std::function<void (const StripKey&, int)> stripExtraChosen;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    /** The full text of a header shown shortened, at the mouse. */
    juce::String getTooltip() override;

private:
    /** Derives groups, strips, cables and widths from the layout and the
        session; prunes the selection, zeroes the meters, clamps the scroll.
        Does not repaint. */
    void rebuild();

    /** What lies under p. */
    Hit hitAt (juce::Point<int> p) const;

    /** A level as the strips show it: "off", "0", "+3", "-6.5", with " dB" on request. */
    static juce::String dbText (float dB, bool withUnit);

    // Geometry shared by painting, hit testing and interaction.

    /** max(height, 552): everything below the cable band is placed from here. */
    int placedHeight() const noexcept;
    /** Whether a view strip may be switched between single and stereo. */
    bool pairable (const Strip& strip, bool input) const;
    /** The layout keys of a view cable and a view strip. */
    CableKey keyOf (const Cable& cable) const;
    StripKey keyOf (const Strip& strip, bool input) const noexcept;
    /** Whether cable index c and strip indices in a Hit name existing records. */
    bool validCable (int c) const noexcept;
    bool validInput (int i) const noexcept;
    bool validOutput (int i) const noexcept;

    Patchbay& patchbay;
    std::vector<Strip> inputStrips;
    std::vector<Strip> outputStrips;
    std::vector<Group> groups;
    std::vector<Cable> cables;
    int outputTotal = 0;
    int outputHidden = 0;
    int addTileX = 24;
    int inputContentWidth = 248;
    int outputContentWidth = 48;
    int scrollIn = 0;
    int scrollOut = 0;
    bool editMode = false;
    std::vector<std::pair<float, float>> inputLevels;
    std::vector<std::pair<float, float>> outputLevels;
    std::vector<float> outputGain;
    std::vector<CableKey> selectedCables;
    std::vector<StripKey> selectedStrips;
    Hit hover;
    Hit pressed;
    DragMode dragMode = DragMode::none;
    float knobStart = 0.0f;
    int scrollStart = 0;
    juce::Point<float> dragStart;
    juce::Point<float> dragNow;
    std::vector<CableKey> lassoBase;
    std::vector<int> grabbed;
    bool moveGrabbed = false;

    /** What a gesture pressed, by layout identity: a rebuild in the middle of
        a drag may renumber strips and cables, so every drag event and the drop
        look it up again, and a gesture whose strip or cables are gone ends
        without a change. */
    struct Grip
    {
        bool input = true;
        std::string uid;  ///< the input device's; empty for output strips
        int channel = -1; ///< the strip's first channel; a cable's input channel
        int output = -1;  ///< a cable's output channel
    };
    Grip pressedGrip;
    std::vector<Grip> grabbedGrips;
    /** A knob or fader drag holds an undo gesture open from press to release. */
    bool gestureOpen = false;

    /** How a cable looks now, and how it looks in the cable layer. */
    struct CableLook
    {
        juce::Colour colour;
        float thickness = 2.5f;
        int pass = 0;       ///< 0 carries no signal, 1 live, 2 selected: later passes are drawn over earlier ones
        bool onTop = false; ///< hovered, selected or moving: drawn over the layer
        bool inLayer = false;
        juce::Colour layerColour;
    };

    /** What the cable layer holds: the band, the scale of its pixels and each
        cable drawn in it, by its ends and colour. */
    struct LayerKey
    {
        struct Entry
        {
            juce::Point<float> from, to;
            bool stereo = false;
            juce::Colour colour;
            int index = -1;

            bool operator== (const Entry& o) const noexcept
            {
                return from == o.from && to == o.to && stereo == o.stereo && colour == o.colour && index == o.index;
            }
        };

        juce::Rectangle<int> band;
        float scale = 0.0f;
        std::vector<Entry> cables;

        bool operator== (const LayerKey& o) const noexcept { return band == o.band && scale == o.scale && cables == o.cables; }
    };

    /** Stroking hundreds of long curves is most of a full paint, so the cables
        are kept in an image, in their normal colours, at the pixels of the
        screen they are shown on; hover, selection and drags draw over it. */
    struct CableLayer
    {
        juce::Image image; ///< opaque, the cable band at the screen's pixels
        LayerKey key;
    };

    CableLayer layer;

    /** What the interaction state shows: a gesture compares it before and
        after to repaint only what changed. */
    struct Shown
    {
        Hit hover, pressed;
        DragMode mode = DragMode::none;
        std::vector<CableKey> cables;
        std::vector<StripKey> strips;
        juce::Rectangle<int> lasso;
        juce::RectangleList<int> loose; ///< cables held by a drag, and those shown faded while they move
        int scrollIn = 0, scrollOut = 0;
    };

    Shown shownNow() const;
    /** Repaints what differs between before and now. */
    void repaintSince (const Shown& before);
    /** What a hover or a press on h lights up. */
    juce::RectangleList<int> highlightArea (const Hit& h) const;
    /** Everything a change of cable c's look repaints: the cable, and its two
        jacks, which are lit with it. */
    juce::RectangleList<int> cableArea (int c) const;
    /** The drawn rubber band, as whole pixels; empty when there is none. */
    juce::Rectangle<int> lassoArea() const;

    //==============================================================================
    // Painting only what changed (PatchView.cpp, PatchViewPaint.cpp)

    /** An input header's full title and subtitle, on two lines, at p while the
        header shows them shortened; empty elsewhere. */
    juce::String tooltipAt (juce::Point<int> p) const;

    /** One header as drawn. */
    struct Header
    {
        int x = 0, y = 0, width = 0; ///< the text stays inside (x, y, width, 30)
        juce::String title, subtitle;
        bool connected = false;
        int device = -1; ///< layout input device; −1 for the output header
    };

    /** The input headers, then the output header when there is an output device. */
    std::vector<Header> headers() const;

    /** What the last rebuild drew apart from the strips' values, and those values.
        A layout change that leaves the first the same repaints only the strips
        whose values moved. */
    struct Drawn
    {
        std::vector<int> shape;
        juce::StringArray texts;
        std::vector<std::array<float, 3>> inputValues, outputValues;
    };

    Drawn drawn;

    /** How the view looks now, in the terms of Drawn. */
    Drawn drawnNow() const;
    /** The shape part of Drawn: every record the geometry is made from. */
    std::vector<int> shapeNow() const;
    Drawn drawnNow (std::vector<int> shape) const;

    /** Shows the headers' full texts; a child of the view, hidden until
        needed, and there only while showTooltips (true) holds. */
    std::unique_ptr<juce::TooltipWindow> tooltips;

    //==============================================================================
    // Interaction and menus (PatchViewMouse.cpp, PatchViewMenus.cpp)

    /** A device menu and the identifiers its device items stand for, in item
        order; the result handlers act on these, not on the current device list. */
    struct DeviceMenu
    {
        juce::PopupMenu menu;
        juce::StringArray uids;
    };

    /** A strip menu with the selection it acts on. */
    struct StripMenu
    {
        juce::PopupMenu menu;
        std::vector<StripKey> keys;
        bool show = false; ///< its hide item reads "Show": every selected strip was hidden
    };

    /** Removes every selected cable through the controller. */
    void removeSelected();
    /** Sets the volume of the fader strip in `hit` from a vertical position. */
    void setFaderFromY (const Hit& hit, int y);

    // The menus, shown asynchronously at the mouse.
    void showInputHeaderMenu (int device);
    void showOutputMenu();
    void showAddInputMenu();
    void showCableMenu();
    void showStripMenu (const StripKey& key);

    // The same menus built without showing them, and their result handlers.
    DeviceMenu inputHeaderMenu (int device) const;
    void inputHeaderMenuResult (int device, const juce::StringArray& uids, int result);
    DeviceMenu outputMenu() const;
    void outputMenuResult (const juce::StringArray& uids, int result);
    DeviceMenu addInputMenu() const;
    void addInputMenuResult (const juce::StringArray& uids, int result);
    /** Selects cable c alone unless it is already selected, then builds its menu. */
    juce::PopupMenu prepareCableMenu (int cable);
    void cableMenuResult (int result);
    /** Selects the strip alone unless it is already selected, then builds its menu. */
    StripMenu prepareStripMenu (const StripKey& key);
    void stripMenuResult (const std::vector<StripKey>& keys, bool show, int result);

    /** Layout edits on the strip that holds a key's channel as its first or second channel. */
    static void setStripHidden (core::Layout&, const StripKey&, bool hidden);
    static void splitStrip (core::Layout&, const StripKey&);

    //==============================================================================
    // Keyboard and screen readers (PatchViewKeys.cpp, PatchViewAccessibility.cpp)

    /** The stops of one row, left to right: 0 the input headers, 1 the input
        strips and the add-input tile, 2 the output strips or the output tile,
        3 the output header. */
    std::vector<Stop> rowStops (int row) const;
    /** Where a stop is drawn, scrolled; empty for none. */
    juce::Rectangle<int> stopBounds (const Stop&) const;
    /** Puts the keyboard on a stop, scrolls it into view, moves the ring and
        the screen reader's focus there. */
    void setFocus (const Stop&);
    /** Where the keyboard stands; a valid stop whenever the view has any. */
    Stop focus;

    /** Controller operations on a view strip as the mouse does them, each one undo step. */
    void toggleMute (bool input, int strip);
    void toggleLimiter (int strip);
    void setStripVolume (bool input, int strip, float dB);
    void setStripTrim (int strip, float dB);
    /** Edit mode's switches: shown or hidden, single or stereo (where the strip can pair). */
    void toggleShown (bool input, int strip);
    void togglePair (bool input, int strip);
    /** The volume of a view strip's first channel; 0 when there is none. */
    float stripVolume (bool input, int strip) const;
    /** Opens what a stop's click opens: a device menu; for a strip its context menu. */
    void openStopMenu (const Stop&);
    /** Starts a cable at a strip's jack, or drops the one being placed there. */
    void pressJack (const Stop&, const juce::ModifierKeys&);
    /** Selects the cables at a strip's jack; false when it has none. */
    bool selectCablesAt (const Stop&);
    /** Whether a cable started from the keyboard is being placed. */
    bool placingCable() const noexcept;
    void cancelCable();

    /** Where a menu opened from the keyboard goes, in screen pixels; empty: at the mouse. */
    juce::Rectangle<int> menuAnchor;

    /** After every rebuild: finds the focus again by what it stood on, and
        brings the ring and the accessible elements up to date. */
    void followLayout();
    /** Tells screen readers about values that moved; a few times a second at most. */
    void announceValues();

    /** The focus by layout identity, to find it again after a rebuild. */
    struct FocusKey
    {
        Stop::Kind kind = Stop::Kind::none;
        std::string uid; ///< the input device of a header or an input strip
        int channel = -1;
        int index = -1; ///< the view index it had, for a neighbour when it is gone
    };
    FocusKey focusKey;
    bool keyCable = false;      ///< the drag state holds a cable placed from the keyboard
    int keyGesture = 0;         ///< the key whose repeats are one undo step until released; 0 none
    int meterTicks = 0;
    std::unique_ptr<juce::Component> focusRing;
    /** The accessible elements, children of the view (shared: the type is
        complete only where it is built). */
    std::shared_ptr<PatchAccessibility> accessibility;

    void startCableDrag (const juce::ModifierKeys&);
    void pressScrollBar (juce::Point<int>);
    void dragLasso();
    void dropNewCable (const Hit& drop);
    void dropGrabbed (const Hit& drop);
    Grip gripOf (const Strip&, bool input) const;
    /** Finds the pressed strip and the grabbed cables again in the view; false when they are gone. */
    bool followPressed();
    /** Forgets what the gesture pressed: from now on it can change nothing. */
    void losePressed();
    /** Sets the volume of the strip a grip names; false when it is gone. */
    bool moveFader (const Grip&, bool input, int y);

    // Keyboard (PatchViewKeys.cpp)
    void moveFocus (int rowStep, int step, bool home, bool end);
    void endKeyGesture();
    void dropCable();
    /** Shift-F10: the cable menu while cables are selected, else the focused stop's menu. */
    void openContextMenu();
    /** Hands the screen reader's focus to the element of the keyboard's stop. */
    void followAccessibleFocus();
    //==============================================================================
    // Painting (PatchViewPaint.cpp)
    void drawHeaders (juce::Graphics&) const;
    static void drawHeader (juce::Graphics&, const Header&, bool hovered);
    void drawInputStrip (juce::Graphics&, int i) const;
    void drawOutputStrip (juce::Graphics&, int i) const;
    void drawBody (juce::Graphics&, juce::Rectangle<int> body, bool hidden, bool selected) const;
    CableLook lookOf (int cable) const;
    /** The layer, then the cables drawn over it, then those a drag holds. */
    void drawCables (juce::Graphics&, const PatchGeometry&);
    /** Draws the layer again unless it holds the cables as they look now, at this scale. */
    void updateLayer (const PatchGeometry&, const std::vector<CableLook>&, float scale);
    /** The cables a drag holds at one end, as they are drawn. */
    std::vector<PatchGeometry::Cable> looseCables() const;
    void drawLooseCables (juce::Graphics&) const;
    void drawJacks (juce::Graphics&) const;
    void drawScrollBars (juce::Graphics&) const;
    void drawCable (juce::Graphics&, const PatchGeometry::Cable&, juce::Colour, float thickness) const;
    /** Calls fill (outline, colour, small) for each shape a cable is drawn of, in order;
        scale is the device pixels' size, which sets how finely round ends are stroked. */
    template <typename Fill>
    static void cableShapes (const PatchGeometry::Cable&, juce::Colour, float thickness, float scale, Fill&& fill);
    void drawFader (juce::Graphics&, const PatchGeometry::Strip&, float volumeDb, float levelLeft, float levelRight, float alpha) const;
    void drawButton (juce::Graphics&, juce::Rectangle<int> area, const juce::String& text, bool on, juce::Colour onColour, float alpha) const;
    void drawDashedTile (juce::Graphics&, juce::Rectangle<int> area, const juce::String& text, bool hot) const;
    void drawEditSwitches (juce::Graphics&, const PatchGeometry::Strip&, const Strip&) const;

    /** Channels the running session opened for layout input device d; 0 without one. */
    int sessionChannels (int device) const;
    /** The running session's output channel count; 0 when stopped. */
    int sessionOutputs() const;
    void clampScroll() noexcept;

    /** One row's scroll bar: the offset it moves and the content it shows. */
    struct ScrollRow
    {
        int& scroll;
        int content;
    };

    ScrollRow scrollRow (bool input) noexcept;


    /** What the kept geometry was worked out for. */
    struct GeometryKey
    {
        int width = -1, height = -1, scrollIn = 0, scrollOut = 0;
        bool editMode = false;
        size_t inputs = 0, outputs = 0, groups = 0, cables = 0;
        std::uint64_t shapes = 0;

        bool operator== (const GeometryKey& o) const noexcept
        {
            return width == o.width && height == o.height && scrollIn == o.scrollIn && scrollOut == o.scrollOut
                && editMode == o.editMode && inputs == o.inputs && outputs == o.outputs && groups == o.groups
                && cables == o.cables && shapes == o.shapes;
        }
    };

    GeometryKey geometryKey() const noexcept;

    /** Counts the rebuilds that changed the shape (Drawn::shape): the geometry follows from it. */
    std::uint64_t shapes = 0;
    mutable PatchGeometry laidOut;
    mutable GeometryKey laidOutFor;

    friend class PatchAccessibility;
    friend class AccessibleElement;
    friend struct PatchGeometry;
    friend struct PatchViewTestAccess;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PatchView)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatchView)
};
} // namespace tl
