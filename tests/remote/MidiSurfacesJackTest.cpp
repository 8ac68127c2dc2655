// MIDI surfaces through Tolvane's JACK MIDI ports on a private JACK2 server:
// a controller of the tests' own is learned, drives a strip, changes the
// preset and is shown what changes elsewhere, as one on ALSA or CoreMIDI is.

#include "controller/PatchbayFixture.h"
#include "device/JackHardware.h"
#include "remote/MidiSurfaces.h"
#include "support/JackFixture.h"
#include "support/JackMidiController.h"

#include <algorithm>

namespace tl::remote
{
namespace
{
using Control = MidiTarget::Control;
using Bytes = test::MidiController::Bytes;

class MidiSurfacesJackTest : public test::PatchbayFixture
{
public:
    static void SetUpTestSuite()
    {
        server = new test::JackServer();
        serverStarted = server->start();
    }

    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        test::PatchbayFixture::SetUp();
        ASSERT_TRUE (serverStarted) << "jackd did not start: " << server->failure;
    }

    // What refers to the controller goes before it, the controller's JACK
    // client before the backend.
    void TearDown() override
    {
        midi.reset();
        actions.reset();
        faders.reset();
        jack.reset();
        test::PatchbayFixture::TearDown();
    }

    /** The studio running, MIDI surfaces on it through the JACK backend's
        ports only, and a controller connected to them. */
    MidiSurfaces& surfaces()
    {
        jack = std::make_unique<device::JackHardware>();
        EXPECT_TRUE (test::waitUntil ([&] { return ! jack->midiPortNames().first.empty(); })) << "no MIDI ports";
        faders = std::make_unique<test::MidiController> ("faders");
        EXPECT_TRUE (faders->opened());
        EXPECT_TRUE (faders->connectTo (jack->midiPortNames()));

        actions = std::make_unique<Actions> (running());
        midi = std::make_unique<MidiSurfaces> (*actions, false, jack.get());
        return *midi;
    }

    /** Pumps the message loop until the controller heard `message`. */
    bool heard (const Bytes& message)
    {
        return test::pumpUntil ([&]
        {
            const auto some = faders->heard();
            return std::find (some.begin(), some.end(), message) != some.end();
        }, 5000);
    }

    static inline test::JackServer* server = nullptr;
    static inline bool serverStarted = false;

    std::unique_ptr<device::JackHardware> jack;
    std::unique_ptr<test::MidiController> faders;
    std::unique_ptr<Actions> actions;
    std::unique_ptr<MidiSurfaces> midi;
};

TEST_F (MidiSurfacesJackTest, aControllerOnTheJackPortIsLearnedDrivesStripsAndPresetsAndIsShownChanges)
{
    SKIP_WITH_A_CLIENT_IN_PROCESS_UNDER_TSAN();
    auto& m = surfaces();
    auto& layout = controller->layout;
    controller->setOutputMuted (1, true);
    ASSERT_TRUE (controller->savePreset ("B muted"));
    controller->setOutputMuted (1, false);
    ASSERT_TRUE (controller->savePreset ("A open"));

    // A 14-bit pair learned for the synth's second channel, from the JACK port.
    m.learn (m.targetOf (Control::inputVolume, 1, 1));
    faders->send ({ { 0xb0, 20, 0 }, { 0xb0, 52, 0 } });
    ASSERT_TRUE (test::pumpUntil ([&] { return ! m.map.learningTarget(); }, 5000));
    const auto* binding = m.map.bindingOf (m.targetOf (Control::inputVolume, 1, 1));
    ASSERT_NE (binding, nullptr);
    EXPECT_EQ (binding->source, (MidiSource { jack->midiPortName(), 0, MidiSource::Kind::cc14, 20 }));

    faders->send ({ { 0xb0, 20, 127 }, { 0xb0, 52, 127 } });
    EXPECT_TRUE (test::pumpUntil ([&] { return layout.inputs[1].channels[1].volumeDb == 6.0f; }, 5000))
        << layout.inputs[1].channels[1].volumeDb;

    // Program change 1: the second preset of the menu.
    faders->send ({ { 0xc0, 1 } });
    EXPECT_TRUE (test::pumpUntil ([&] { return controller->currentPreset == "B muted"; }, 5000));
    EXPECT_TRUE (layout.outputs[1].muted);

    // A change from elsewhere goes back out of Tolvane's JACK port, both halves.
    controller->setInputVolumeDb (1, 1, -60.0f);
    EXPECT_TRUE (heard ({ 0xb0, 52, 0 }));

    // A controller connected later is shown every value it is bound to.
    controller->setInputVolumeDb (1, 1, 6.0f);
    EXPECT_TRUE (heard ({ 0xb0, 52, 127 }));
    test::MidiController another ("motors");
    ASSERT_TRUE (another.opened());
    ASSERT_TRUE (another.connectTo (jack->midiPortNames()));
    EXPECT_TRUE (test::pumpUntil ([&]
    {
        const auto some = another.heard();
        return std::find (some.begin(), some.end(), Bytes { 0xb0, 20, 127 }) != some.end();
    }, 5000));
}
} // namespace
} // namespace tl::remote
