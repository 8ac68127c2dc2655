#pragma once

#include "controller/Patchbay.h"
#include "ui/Style.h"
#include "support/MessagePump.h"
#include "support/SimulatedDevices.h"
#include "support/PatchViewTestAccess.h"
#include "support/TemporarySupportFolder.h"
#include "ui/PatchView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tl::test
{
/** A temporary HOME, a simulated device set and a Patchbay whose permission
    answer is held back, so no reconcile touches the layout a test sets up.
    start() gives the answer and waits until the session runs.

    The scene (view 800 × 600, so everything below the cable band is placed
    from 600):
      input 0 "Mic", 1 channel                      strip 0 at x 24
      input 1 "Synth", 4 channels: 1/2 stereo,      strip 1 at x 208 (1/2),
              3 hidden, 4 single                     strip 2 at x 288 (4); edit mode adds 3
      output "Out", 5 channels: 1/2, 3/4, 5          strips at x 24, 104, 184
      routes: Mic 1 → out 1 (a vertical cable at x 62),
              Synth 1/2 → out 3/4 (two routes, one cable),
              Synth 3 (hidden) → out 5 */
class PatchViewFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        Patchbay::setInputAccessRequest ([this] (std::function<void (bool)> done) { answer = std::move (done); });
        patchbay = std::make_unique<Patchbay>();
    }

    void TearDown() override
    {
        made.reset();
        patchbay.reset();
        Patchbay::setInputAccessRequest ({});
    }

    core::Layout& layout() { return patchbay->layout; }

    void scene()
    {
        auto& l = layout();
        l.inputs = { { SimulatedDevices::uidFor ("Mic"), "Mic", std::vector<core::InputChannel> (1) },
                     { SimulatedDevices::uidFor ("Synth"), "Synth", std::vector<core::InputChannel> (4) } };
        l.inputs[1].channels[2].hidden = true;
        l.pairInputs (1, 0, 1);
        l.outputUid = SimulatedDevices::uidFor ("Out");
        l.outputName = "Out";
        l.outputs.assign (5, {});
        l.pairOutputs (0, 1);
        l.pairOutputs (2, 3);
        l.routes = { { 0, 0, 0 }, { 1, 0, 2 }, { 1, 1, 3 }, { 1, 2, 4 } };
    }

    /** The layout the editor is measured with at its largest: four 16-channel
        inputs (pairs 1/2, 5/6, 9/10, one hidden channel each), 64 outputs
        (paired up to 16, the last four hidden) and 256 cables spread over the
        shown strips. */
    void largeLayout()
    {
        auto& l = layout();
        for (int d = 0; d < 4; ++d)
        {
            l.inputs.push_back ({ SimulatedDevices::uidFor ("in" + std::to_string (d)), "Input " + std::to_string (d + 1),
                                  std::vector<core::InputChannel> (16) });
            for (int c = 0; c < 12; c += 4)
                l.pairInputs (d, c, c + 1);
            l.inputs[(size_t) d].channels[(size_t) (13 + d % 3)].hidden = true;
        }

        l.outputUid = SimulatedDevices::uidFor ("out");
        l.outputName = "Output";
        l.outputs.assign (64, {});
        for (int c = 0; c < 16; c += 2)
            l.pairOutputs (c, c + 1);
        for (int c = 60; c < 64; ++c)
            l.outputs[(size_t) c].hidden = true;

        PatchView view (*patchbay);
        auto inside = access (view);
        for (int k = 0; inside.cables.size() < 256 && k < 4096; ++k)
        {
            const auto& in = inside.inputStrips[(size_t) (k * 7 % (int) inside.inputStrips.size())];
            const auto& out = inside.outputStrips[(size_t) (k * 11 % (int) inside.outputStrips.size())];
            l.connect (in.device, in.channel, out.channel, true);
            inside.rebuild();
        }
    }

    /** The devices of the scene, present in the simulation. */
    void devicesOfScene()
    {
        devices.addInput ("Mic", 1);
        devices.addInput ("Synth", 4);
        devices.addOutput ("Out", 5);
    }

    /** Allows audio input and waits for the first reconcile to start the session. */
    void start()
    {
        ASSERT_TRUE (answer != nullptr);
        answer (true);
        ASSERT_TRUE (pumpUntil ([this] { return patchbay->session->running(); }, 5000)) << patchbay->status;
    }

    /** A view of the given size; render() paints it. */
    PatchView& makeView (int width = 800, int height = 600)
    {
        made = std::make_unique<PatchView> (*patchbay);
        made->setSize (width, height);
        return *made;
    }

    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, made->getWidth(), made->getHeight(), true);
        juce::Graphics g (image);
        made->paint (g);
        return image;
    }

    // Owns the typefaces while the test draws and releases them at its end, as in the app.
    style::Look look;
    TemporarySupportFolder home;
    SimulatedDevices devices;
    std::function<void (bool)> answer;
    std::unique_ptr<Patchbay> patchbay;
    std::unique_ptr<PatchView> made; ///< the view of makeView()
};
} // namespace tl::test
