#include "controller/AppFolders.h"
#include "controller/Patchbay.h"

namespace tl
{
namespace
{
/** One step: the layout, preset and flag before and after it. It is
    recorded after the change has happened, so its first perform() only
    files it; later ones (redo) put the after state back. */
class LayoutStep final : public juce::UndoableAction
{
public:
    LayoutStep (Patchbay& owner, Patchbay::Snapshot from, Patchbay::Snapshot to)
        : patchbay (owner)
        , before (std::move (from))
        , after (std::move (to))
    {
    }

    bool perform() override
    {
        if (recorded)
            patchbay.restore (after);

        recorded = true;
        return true;
    }

    bool undo() override
    {
        patchbay.restore (before);
        return true;
    }

    int getSizeInUnits() override
    {
        return (int) (before.text.getNumBytesAsUTF8() + after.text.getNumBytesAsUTF8()) + 64;
    }

private:
    Patchbay& patchbay;
    const Patchbay::Snapshot before, after;
    bool recorded = false;
};
} // namespace

Patchbay::Step::Step (Patchbay& p, const char* name)
    : owner (p)
{
    owner.openStep (name);
}

Patchbay::Step::~Step()
{
    owner.closeStep();
}

Patchbay::Snapshot Patchbay::snapshot() const
{
    return { layout.toText(), currentPreset, modified };
}

void Patchbay::openStep (const char* name)
{
    // Fader drags come through here for every value they pass: only the
    // outermost step pays for a snapshot, and the name is copied once.
    if (openSteps++ == 0)
    {
        stepBefore = snapshot();
        openStepName = name;
    }
    else if (openStepName.isEmpty())
    {
        openStepName = name;
    }
}

void Patchbay::closeStep()
{
    jassert (openSteps > 0);

    if (openSteps > 0 && --openSteps == 0)
        recordStep();
}

void Patchbay::recordStep()
{
    auto now = snapshot();

    // A change of the modified flag alone (a setter given the value a
    // channel already had) is nothing to take back.
    if (now.text != stepBefore.text || now.preset != stepBefore.preset)
    {
        undoManager.beginNewTransaction (openStepName.isNotEmpty() ? openStepName : juce::String ("layout change"));
        undoManager.perform (new LayoutStep (*this, stepBefore, now));
    }

    stepBefore = std::move (now);
}

void Patchbay::separateStep (const juce::String& name, const std::function<void()>& change)
{
    // Inside a gesture, what it did so far becomes a step of its own, then
    // this change, and the gesture goes on from here under its own name.
    const bool inGesture = openSteps > 0;
    const auto gestureName = openStepName;

    if (inGesture)
        recordStep();
    else
        stepBefore = snapshot();

    openStepName = name;
    ++openSteps;
    change();
    --openSteps;
    recordStep();
    openStepName = inGesture ? gestureName : juce::String();
}

void Patchbay::beginGesture()
{
    openStep ("");
}

void Patchbay::endGesture()
{
    closeStep();
}

bool Patchbay::undo()
{
    return takeStep (false);
}

bool Patchbay::redo()
{
    return takeStep (true);
}

bool Patchbay::takeStep (bool forward)
{
    // A drag under way: what it did so far becomes a step first, which also
    // clears the redo side when it changed something.
    if (openSteps > 0)
        recordStep();

    if (! (forward ? undoManager.canRedo() : undoManager.canUndo()))
        return false;

    if (forward)
        undoManager.redo();
    else
        undoManager.undo();

    if (openSteps > 0)
        stepBefore = snapshot();

    return true;
}

juce::String Patchbay::undoName() const
{
    return undoManager.canUndo() ? undoManager.getUndoDescription() : juce::String();
}

juce::String Patchbay::redoName() const
{
    return undoManager.canRedo() ? undoManager.getRedoDescription() : juce::String();
}

void Patchbay::restore (const Snapshot& snapshot)
{
    core::Layout restored;

    if (! restored.fromText (snapshot.text.toStdString()))
        return;

    replaceLayout (std::move (restored), snapshot.preset);

    // The preset may have been deleted or saved over since the step was
    // taken: a name whose file is gone is dropped (as at start-up), and with
    // a preset the flag says whether loading it now would give this layout,
    // whatever the flag was when the step was taken.
    if (currentPreset.isNotEmpty() && ! folders::presetFile (currentPreset).existsAsFile())
        currentPreset.clear();

    modified = currentPreset.isNotEmpty() ? differsFromPreset (currentPreset) : snapshot.modified;
}

bool Patchbay::differsFromPreset (const juce::String& name) const
{
    const auto file = folders::presetFile (name);
    core::Layout preset;

    if (! file.existsAsFile() || ! preset.fromText (file.loadFileAsString().toStdString()))
        return true;

    refreshLayout (preset, devices);
    return preset.toText() != layout.toText();
}
} // namespace tl
