/*
 * Opens a PatchView's private fields and functions to tests through a struct of references and
 * thin forwarding calls. The data members bind straight to the view's own fields, so a write
 * through them changes the live view and a read gives what it holds at that moment; nothing is
 * copied or needs refreshing. The functions pass their arguments on and hand back the view's
 * answer. access() makes such a struct by value, and the view has to outlive it.
 */
#pragma once

#include "ui/PatchView.h"

namespace tl
{
/** The patch editor's own records, state and operations, for the tests and
    the benchmark that set a scene and read what a gesture left without a
    window. The view keeps these private; this is the one way in. */
struct PatchViewTestAccess
{
    explicit PatchViewTestAccess (PatchView& v) : view (v) {}

    // Has to stay the first data member: the references below are initialised from it in
    // declaration order, and one placed above it would bind through a reference that is not yet
    // set.
    PatchView& view;

    // What rebuild() derived from the layout.
    decltype (PatchView::inputStrips)& inputStrips = view.inputStrips;
    // decltype takes over whatever type the field has, so a change of container in PatchView needs
    // no edit here.
    decltype (PatchView::outputStrips)& outputStrips = view.outputStrips;
    decltype (PatchView::groups)& groups = view.groups;
    decltype (PatchView::cables)& cables = view.cables;
    // Written out as int&, which binds to an int and nothing else; a change of the field's type
    // stops the build here.
    int& outputTotal = view.outputTotal;
    int& addTileX = view.addTileX;
    int& inputContentWidth = view.inputContentWidth;
    int& outputContentWidth = view.outputContentWidth;

    // Scroll, mode, meters.
    int& scrollIn = view.scrollIn;
    int& scrollOut = view.scrollOut;
    bool& editMode = view.editMode;
    decltype (PatchView::inputLevels)& inputLevels = view.inputLevels;
    decltype (PatchView::outputLevels)& outputLevels = view.outputLevels;
    decltype (PatchView::outputGain)& outputGain = view.outputGain;

    // Selection, hover and gestures.
    decltype (PatchView::selectedCables)& selectedCables = view.selectedCables;
    decltype (PatchView::selectedStrips)& selectedStrips = view.selectedStrips;
    PatchView::Hit& hover = view.hover;
    PatchView::Hit& pressed = view.pressed;
    PatchView::DragMode& dragMode = view.dragMode;
    juce::Point<float>& dragNow = view.dragNow;
    decltype (PatchView::grabbed)& grabbed = view.grabbed;
    bool& moveGrabbed = view.moveGrabbed;

    // Keyboard.
    PatchView::Stop& focus = view.focus;
    decltype (PatchView::focusRing)& focusRing = view.focusRing;

    // Painting.
    decltype (PatchView::layer)& layer = view.layer;

    void rebuild() { view.rebuild(); }
    // The const on these wrappers covers the struct, not the view behind the reference.
    PatchView::Hit hitAt (juce::Point<int> p) const { return view.hitAt (p); }
    juce::String tooltipAt (juce::Point<int> p) const { return view.tooltipAt (p); }
    PatchView::CableKey keyOf (const PatchView::Cable& c) const { return view.keyOf (c); }
    bool validInput (int i) const { return view.validInput (i); }
    void setFaderFromY (const PatchView::Hit& hit, int y) { view.setFaderFromY (hit, y); }
    juce::Rectangle<int> stopBounds (const PatchView::Stop& s) const { return view.stopBounds (s); }
    bool placingCable() const { return view.placingCable(); }
    static juce::String dbText (float dB, bool withUnit) { return PatchView::dbText (dB, withUnit); }

    // The menus, built without showing them, and their result handlers.
    auto inputHeaderMenu (int device) const { return view.inputHeaderMenu (device); }
    void inputHeaderMenuResult (int device, const juce::StringArray& uids, int result) { view.inputHeaderMenuResult (device, uids, result); }
    auto outputMenu() const { return view.outputMenu(); }
    void outputMenuResult (const juce::StringArray& uids, int result) { view.outputMenuResult (uids, result); }
    auto addInputMenu() const { return view.addInputMenu(); }
    void addInputMenuResult (const juce::StringArray& uids, int result) { view.addInputMenuResult (uids, result); }
    juce::PopupMenu prepareCableMenu (int cable) { return view.prepareCableMenu (cable); }
    void cableMenuResult (int result) { view.cableMenuResult (result); }
    auto prepareStripMenu (const PatchView::StripKey& key) { return view.prepareStripMenu (key); }
    void stripMenuResult (const std::vector<PatchView::StripKey>& keys, bool show, int result) { view.stripMenuResult (keys, show, result); }
};

// Reference members cannot be rebound, so one access object cannot be assigned to watch another
// view; call this again for each view.
inline PatchViewTestAccess access (PatchView& view)
{
    return PatchViewTestAccess (view);
}
} // namespace tl
