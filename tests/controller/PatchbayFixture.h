#pragma once

#include "controller/AppFolders.h"
#include "controller/Patchbay.h"
#include "device/SimulatedHardware.h"
#include "support/MessagePump.h"
#include "support/TemporarySupportFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tl::test
{
/** Counts the change broadcasts that reach a listener. */
struct BroadcastCounter final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** A temporary HOME, simulated devices, and a Patchbay made on demand.
    The permission answer is held back until answer() is called, so each test
    decides when (and whether) audio input is allowed. */
class PatchbayFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        Patchbay::setInputAccessRequest ([this] (std::function<void (bool)> done) { pendingAnswer = std::move (done); });
    }

    void TearDown() override
    {
        controller.reset();
        Patchbay::setInputAccessRequest ({});
    }

    /** Makes the Patchbay; with `grant` set, answers the permission request and
        waits for the first reconcile. */
    Patchbay& make (std::optional<bool> grant = true)
    {
        controller = std::make_unique<Patchbay>();

        if (grant.has_value())
            answer (*grant);

        return *controller;
    }

    /** Delivers the permission answer and waits until the Patchbay took it. */
    void answer (bool granted)
    {
        ASSERT_TRUE (pendingAnswer != nullptr);
        pendingAnswer (granted);
        ASSERT_TRUE (pumpUntil ([this] { return controller->inputAccessKnown; }, 5000));
    }

    AudioObjectID addDevice (const std::string& uid, const std::string& name, int inputs, int outputs,
                             double rate = 48000.0)
    {
        device::SimulatedHardware::DeviceSetup setup;
        setup.uid = uid;
        setup.name = name;
        setup.nominalRate = rate;

        if (inputs > 0)
            setup.inputStreams = { inputs };

        if (outputs > 0)
            setup.outputStreams = { outputs };

        return hardware.addDevice (setup);
    }

    /** A layout input device with `channels` default channels. */
    static core::InputDevice input (const std::string& uid, const std::string& name, int channels)
    {
        return { uid, name, std::vector<core::InputChannel> ((size_t) channels) };
    }

    static void setOutput (core::Layout& layout, const std::string& uid, const std::string& name, int channels)
    {
        layout.outputUid = uid;
        layout.outputName = name;
        layout.outputs.assign ((size_t) channels, {});
    }

    /** Two inputs and one output, present and in the layout. */
    void studio (core::Layout& layout)
    {
        mic = addDevice ("mic", "Mic", 2, 0);
        synth = addDevice ("synth", "Synth", 2, 0);
        speakers = addDevice ("spk", "Speakers", 0, 2);
        layout.inputs = { input ("mic", "Mic", 2), input ("synth", "Synth", 2) };
        setOutput (layout, "spk", "Speakers", 2);
    }

    /** The studio in the layout and the session running on it. */
    Patchbay& running()
    {
        auto& patchbay = make (std::nullopt);
        studio (patchbay.layout);
        answer (true);
        EXPECT_TRUE (patchbay.session->running()) << patchbay.status;
        return patchbay;
    }

    juce::File lastLayoutFile() const { return folders::support().getChildFile ("Last layout.txt"); }

    TemporarySupportFolder home;
    device::SimulatedHardware hardware;
    device::ScopedHardware installed { hardware };
    std::function<void (bool)> pendingAnswer;
    std::unique_ptr<Patchbay> controller;
    AudioObjectID mic = 0, synth = 0, speakers = 0;
};
} // namespace tl::test
