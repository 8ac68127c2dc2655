#include "device/DeviceQueries.h"
#include "support/SimulatedDevices.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tl::device;
using tl::test::SimulatedDevices;
using Op = SimulatedHardware::Operation;

TEST (DeviceQueries, allDevicesListsInSystemOrderAndIsEmptyOnFailure)
{
    SimulatedDevices devices;
    const auto mic = devices.addInput ("Mic", 2);
    const auto speakers = devices.addOutput ("Speakers", 2);

    EXPECT_EQ (allDevices(), (std::vector<AudioObjectID> { mic, speakers }));

    // Listing reads the size first and the data second, so each step is made to fail in turn.
    devices->failNext (Op::getPropertyDataSize, kAudioHardwareUnspecifiedError);
    EXPECT_TRUE (allDevices().empty());
    devices->failNext (Op::getPropertyData, kAudioHardwareUnspecifiedError);
    EXPECT_TRUE (allDevices().empty());
    // `failNext` spoils a single call; this plain listing shows that no failure is left over.
    EXPECT_EQ (allDevices().size(), 2u);
}

TEST (DeviceQueries, allDevicesOfAnEmptySystemIsEmpty)
{
    SimulatedDevices devices;
    EXPECT_TRUE (allDevices().empty());
}

TEST (DeviceQueries, channelCountAddsEveryBufferOfTheScope)
{
    SimulatedDevices devices;
    auto s = SimulatedDevices::setup ("Interface", 0, 0);
    // One entry per stream, with its channels: the input adds up to 2 + 6 = 8, the output to 1 + 1
    // + 1 = 3.
    s.inputStreams = { 2, 6 };
    s.outputStreams = { 1, 1, 1 };
    const auto id = devices.add (s);

    EXPECT_EQ (channelCount (id, kAudioObjectPropertyScopeInput), 8);
    EXPECT_EQ (channelCount (id, kAudioObjectPropertyScopeOutput), 3);
}

TEST (DeviceQueries, channelCountIsZeroWithoutStreamsOrOnFailure)
{
    SimulatedDevices devices;
    const auto mic = devices.addInput ("Mic", 2);

    EXPECT_EQ (channelCount (mic, kAudioObjectPropertyScopeOutput), 0);
    // No device has the id 999; an unknown id reads like one without channels.
    EXPECT_EQ (channelCount (999, kAudioObjectPropertyScopeInput), 0);

    devices->failNext (Op::getPropertyDataSize, kAudioHardwareUnspecifiedError);
    EXPECT_EQ (channelCount (mic, kAudioObjectPropertyScopeInput), 0);
    devices->failNext (Op::getPropertyData, kAudioHardwareUnspecifiedError);
    EXPECT_EQ (channelCount (mic, kAudioObjectPropertyScopeInput), 0);
    EXPECT_EQ (channelCount (mic, kAudioObjectPropertyScopeInput), 2);
}

TEST (DeviceQueries, stringsAndNames)
{
    SimulatedDevices devices;
    const auto mic = devices.addInput ("Mic", 2);
    const auto nameless = devices.add (SimulatedDevices::setup ("", 2, 0));

    EXPECT_EQ (stringProperty (mic, kAudioDevicePropertyDeviceUID), "uid-Mic");
    EXPECT_EQ (nameOf (mic), "Mic");
    // An empty name and an unreadable one both give "A device", so a message built from it never
    // has a gap.
    EXPECT_EQ (nameOf (nameless), "A device");

    // The failure is tied to one property of one device, which is why the UID below still reads.
    devices->failProperty (kAudioObjectPropertyName, kAudioHardwareUnspecifiedError, mic);
    EXPECT_EQ (stringProperty (mic, kAudioObjectPropertyName), "");
    EXPECT_EQ (nameOf (mic), "A device");
    EXPECT_EQ (stringProperty (mic, kAudioDevicePropertyDeviceUID), "uid-Mic");
}

TEST (DeviceQueries, findDeviceMatchesTheUidExactly)
{
    SimulatedDevices devices;
    devices.addInput ("Mic", 2);
    const auto speakers = devices.addOutput ("Speakers", 2);

    EXPECT_EQ (findDevice ("uid-Speakers"), speakers);
    // Neither a different case nor a trailing space may match; 0 means no device.
    EXPECT_EQ (findDevice ("uid-speakers"), 0u);
    EXPECT_EQ (findDevice ("uid-Speakers "), 0u);
    EXPECT_EQ (findDevice ("uid-Gone"), 0u);
}

TEST (DeviceQueries, findDeviceOfAnEmptyUidAsksNothing)
{
    SimulatedDevices devices;
    // A device whose UID cannot be read would otherwise match "".
    devices.addInput ("Mic", 2);
    devices->failProperty (kAudioDevicePropertyDeviceUID, kAudioHardwareUnspecifiedError);
    // Clears what the setup may have counted, so that the zero below speaks for `findDevice`
    // alone.
    devices->resetCallCounts();

    EXPECT_EQ (findDevice (""), 0u);
    EXPECT_EQ (devices->queryCount(), 0);
}

TEST (DeviceQueries, rateText)
{
    // Rates within a fraction of a hertz of a whole kHz drop the decimal: 47999.5 and 48000.4 give
    // "48 kHz". 48010 is too far off and keeps it as "48.0 kHz". Others are rounded to one
    // decimal, 22.05 to 22.1 and 11.025 to 11.0.
    const struct { double hz; const char* text; } cases[] = {
        { 48000.0, "48 kHz" },   { 44100.0, "44.1 kHz" }, { 47999.5, "48 kHz" },  { 22050.0, "22.1 kHz" },
        { 88200.0, "88.2 kHz" }, { 96000.0, "96 kHz" },   { 0.0, "0 kHz" },       { 192000.0, "192 kHz" },
        { 8000.0, "8 kHz" },     { 11025.0, "11.0 kHz" }, { 48000.4, "48 kHz" },  { 48010.0, "48.0 kHz" },
    };
    for (auto& c : cases)
        EXPECT_EQ (rateText (c.hz), c.text) << c.hz;
}

TEST (DeviceQueries, latencyAddsDeviceLatencySafetyOffsetAndFirstStream)
{
    SimulatedDevices devices;
    auto s = SimulatedDevices::setup ("Interface", 2, 0);
    s.inputLatency = 30;
    s.inputSafetyOffset = 12;
    s.inputStreamLatency = 5;
    s.outputLatency = 40;      // no output streams: no stream latency in that scope
    s.outputSafetyOffset = 8;
    s.outputStreamLatency = 1000;
    const auto id = devices.add (s);

    // 30 + 12 + 5 for the input. The output is 40 + 8, as its 1000 belongs to a stream that does
    // not exist.
    EXPECT_EQ (latencyFrames (id, kAudioObjectPropertyScopeInput), 47);
    EXPECT_EQ (latencyFrames (id, kAudioObjectPropertyScopeOutput), 48);

    // A part that cannot be read counts as 0.
    devices->failProperty (kAudioDevicePropertySafetyOffset, kAudioHardwareUnspecifiedError);
    // 30 + 5: losing the safety offset does not discard the other two parts.
    EXPECT_EQ (latencyFrames (id, kAudioObjectPropertyScopeInput), 35);
    EXPECT_EQ (latencyFrames (999, kAudioObjectPropertyScopeInput), 0);
}

TEST (DeviceQueries, latencyIsCappedAtOneMillionFrames)
{
    SimulatedDevices devices;
    auto s = SimulatedDevices::setup ("Broken", 2, 0);
    // Each part alone is beyond a signed 32-bit integer, and the three added in 32 bits would wrap
    // to −48 when read as signed. The cap has to act on a sum that has not wrapped.
    s.inputLatency = 0xFFFFFFF0u;
    s.inputSafetyOffset = 0xFFFFFFF0u;
    s.inputStreamLatency = 0xFFFFFFF0u;
    EXPECT_EQ (latencyFrames (devices.add (s), kAudioObjectPropertyScopeInput), 1000000);
}

TEST (DeviceQueries, rateBufferSizeAndAliveReadZeroOrFalseOnFailure)
{
    SimulatedDevices devices;
    auto s = SimulatedDevices::setup ("Mic", 2, 0, 44100.0);
    s.bufferFrames = 256;
    const auto mic = devices.add (s);

    EXPECT_EQ (nominalRateOf (mic), 44100.0);
    EXPECT_EQ (bufferFramesOf (mic), 256);
    EXPECT_TRUE (isAlive (mic));

    devices->setAlive (mic, false);
    EXPECT_FALSE (isAlive (mic));

    // Unlike `failNext`, this failure lasts until it is set back to `noErr`.
    devices->setFailure (Op::getPropertyData, kAudioHardwareUnspecifiedError);
    // The device is alive again, so the false below can come only from the failed read.
    devices->setAlive (mic, true);
    EXPECT_EQ (nominalRateOf (mic), 0.0);
    EXPECT_EQ (bufferFramesOf (mic), 0);
    EXPECT_FALSE (isAlive (mic));

    devices->setFailure (Op::getPropertyData, noErr);
    // The test still holds the old id; a removed device reads as dead with rate 0, not with its
    // last values.
    devices.remove ("Mic");
    EXPECT_FALSE (isAlive (mic));
    EXPECT_EQ (nominalRateOf (mic), 0.0);
}

TEST (DeviceQueries, propertyChangedCallsOnlyALiveListener)
{
    int calls = 0;
    // Never freed in real use; here the test owns it.
    auto listener = std::make_unique<Listener>();
    listener->onChange = [&calls] { ++calls; };

    EXPECT_EQ (propertyChanged (1, 0, nullptr, listener.get()), 0);
    EXPECT_EQ (calls, 1);

    // `onChange` is still set, so the flag alone must hold back the call.
    listener->alive = false;
    EXPECT_EQ (propertyChanged (1, 0, nullptr, listener.get()), 0);
    EXPECT_EQ (calls, 1);

    // This listener has no `onChange`, and the next call has no listener at all; both must return
    // 0 quietly.
    Listener empty;
    EXPECT_EQ (propertyChanged (1, 0, nullptr, &empty), 0);
    EXPECT_EQ (propertyChanged (1, 0, nullptr, nullptr), 0);
}

TEST (DeviceQueries, propertyChangedThroughTheHardwareStopsWhenTheOwnerIsGone)
{
    SimulatedDevices devices;
    const auto mic = devices.addInput ("Mic", 2);
    int calls = 0;
    auto* listener = new Listener; // shared with the hardware: never freed while registered
    listener->onChange = [&calls] { ++calls; };
    const AudioObjectPropertyAddress rate { kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal,
                                            kAudioObjectPropertyElementMain };
    ASSERT_EQ (devices->addPropertyListener (mic, rate, propertyChanged, listener), noErr);

    devices->setNominalRate (mic, 96000.0);
    EXPECT_EQ (calls, 1);

    // The owner marks it dead first; a notification racing with the removal calls nothing.
    listener->alive = false;
    // The listener is still registered here, so the change can reach the callback and only the
    // flag keeps the count at 1.
    devices->setNominalRate (mic, 44100.0);
    EXPECT_EQ (calls, 1);

    // Removal names the same device, address, function and pointer as the registration. It has to
    // come before the delete, or the hardware would keep a pointer to freed memory.
    EXPECT_EQ (devices->removePropertyListener (mic, rate, propertyChanged, listener), noErr);
    delete listener;
}

TEST (DeviceQueries, inputAccessOffMacIsGrantedBeforeReturning)
{
#if defined(__APPLE__)
    GTEST_SKIP() << "asks the system on macOS";
#else
    int answers = 0;
    bool granted = false;
    // The callback captures locals by reference, which works only if it runs before this call
    // returns. Counting the answers also catches a second one.
    requestInputAccess ([&] (bool ok) { ++answers; granted = ok; });
    EXPECT_EQ (answers, 1);
    EXPECT_TRUE (granted);
#endif
}
