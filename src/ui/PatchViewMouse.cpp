#include "ui/PatchView.h"

namespace tl
{
void PatchView::mouseMove (const juce::MouseEvent&) {}
void PatchView::mouseExit (const juce::MouseEvent&) {}
void PatchView::mouseDown (const juce::MouseEvent&) {}
void PatchView::mouseDrag (const juce::MouseEvent&) {}
void PatchView::mouseUp (const juce::MouseEvent&) {}
void PatchView::mouseDoubleClick (const juce::MouseEvent&) {}
void PatchView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) {}
bool PatchView::keyPressed (const juce::KeyPress&) { return false; }
} // namespace tl
