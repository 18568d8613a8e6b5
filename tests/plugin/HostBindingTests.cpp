// How the plug-in presents itself to a host that registers it (Pro Tools' AAX wrapper).

#include "AaxHostDescription.h"

#include <gtest/gtest.h>

TEST (HostBinding, AaxRegistrationOffersMonoAndStereoIntoStereo)
{
    // describe() is read once and every expectation below inspects that one description.
    const auto d = AaxHostDescription::describe();
    using Set = juce::AudioChannelSet;

    // ASSERT rather than EXPECT, since the indexed checks that follow would read past the end if
    // fewer than two components came back; the order is fixed, mono input first, then stereo, both
    // into stereo.
    ASSERT_EQ (d.components.size(), 2u);
    EXPECT_EQ (d.components[0].input, Set::mono());
    EXPECT_EQ (d.components[0].output, Set::stereo());
    EXPECT_EQ (d.components[1].input, Set::stereo());
    EXPECT_EQ (d.components[1].output, Set::stereo());

    for (const auto& c : d.components)
    {
        EXPECT_EQ (c.manufacturerId, 0x51726e6cu); // 'Qrnl'
        // Comparing against fourCharCode ties the helper to the literal above: it must put the
        // first character in the highest byte.
        EXPECT_EQ (c.manufacturerId, AaxHostDescription::fourCharCode ("Qrnl"));
        EXPECT_EQ (c.productId, AaxHostDescription::fourCharCode ("Clpd"));
        // Every component, not only the first, must allow bypass, its own editor and multi-mono.
        EXPECT_TRUE (c.bypassAllowed && c.usesOwnEditor && c.multiMonoAllowed);
    }

    EXPECT_EQ (d.effectNames, juce::StringArray ("Crestlow Pitched Delay Free Demo"));
    EXPECT_EQ (d.packageNames, juce::StringArray ({ "Crestlow Pitched Delay Free Demo", "Crestlow Pitched Delay Free Demo" }));
    EXPECT_EQ (d.manufacturerName, "Quarnel");
    EXPECT_EQ (d.category, 0x2040u);
    EXPECT_EQ (d.packageVersion, 0x10405u);
    EXPECT_EQ (d.sdkVersion, 0x0208u);
    EXPECT_EQ (d.numMeters, 0);
    EXPECT_EQ (d.effectIdentifier, "com.quarnel.crestlowpitcheddelay");
}
