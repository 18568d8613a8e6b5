// The LV2 telling a host its parameter values with patch:Set messages on its notify port:
// when asked the way generic host controls ask (a patch:Get on its control port), and unasked
// after instantiation and after a state restore, for hosts that only keep what the notify
// port says (Ardour 7.3). Driven through the plain LV2 C interface, since JUCE's LV2 hosting
// neither sends the request nor shows the answer.

#include "RawLv2Host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <iterator>

namespace
{
using PatchSets = RawLv2Host::PatchSets;

struct ExpectedValue { const char* id; float value; };
constexpr ExpectedValue defaults[] = { { "mode", 1.0f }, { "time", 300.0f }, { "pan", 0.0f }, { "pitch", 0.0f }, { "feedback", -6.0f },
                                       { "filter", 0.0f }, { "in", 0.0f }, { "out", 0.0f }, { "mix", 50.0f }, { "sync", 0.0f } };

/** Every parameter reported exactly once, at the given value (the defaults unless named). */
void expectEveryValueOnce (const PatchSets& sets, std::initializer_list<ExpectedValue> changed = {})
{
    EXPECT_EQ (sets.size(), std::size (defaults));
    for (auto e : defaults)
    {
        for (const auto& c : changed)
            if (std::string (c.id) == e.id)
                e.value = c.value;
        const auto found = sets.find (RawLv2Host::parameterUri (e.id));
        ASSERT_NE (found, sets.end()) << e.id << " was not reported";
        ASSERT_EQ (found->second.size(), 1u) << e.id;
        EXPECT_NEAR (found->second[0], e.value, 1.0e-3) << e.id;
    }
}

/** The first run (the values announced), then the host sets DelayTime to 777 ms and
    DelayMode to Ping-Pong R, to take effect with the next run. */
void startAndSetTimeAndMode (RawLv2Host& host)
{
    host.run();
    host.sendSet ("time", 777.0f);
    host.sendSet ("mode", 2.0f);
}
} // namespace

TEST (HostedLv2, AnswersARequestForTheParameterValues)
{
    RawLv2Host host;
    ASSERT_TRUE (host.isValid()) << dlerror();
    startAndSetTimeAndMode (host);
    EXPECT_TRUE (host.run().empty()) << "a host's own change is not echoed back";

    // Every parameter, each once, at its current value.
    host.sendGet();
    expectEveryValueOnce (host.run(), { { "mode", 2.0f }, { "time", 777.0f } });

    // One parameter by name; nothing more afterwards.
    host.sendGet ("time");
    const auto one = host.run();
    ASSERT_EQ (one.size(), 1u);
    EXPECT_EQ (one.begin()->first, RawLv2Host::parameterUri ("time"));
    EXPECT_TRUE (host.run().empty());
}

TEST (HostedLv2, AnnouncesEveryValueUnaskedAfterInstantiation)
{
    RawLv2Host host;
    ASSERT_TRUE (host.isValid()) << dlerror();
    expectEveryValueOnce (host.run());
    EXPECT_TRUE (host.run().empty()) << "announced once, not on every run";
}

TEST (HostedLv2, AnnouncesEveryValueUnaskedAfterAStateRestore)
{
    RawLv2Host host;
    ASSERT_TRUE (host.isValid()) << dlerror();
    startAndSetTimeAndMode (host);
    host.run();
    const auto saved = host.saveState();

    host.sendSet ("time", 1500.0f);
    host.sendSet ("pitch", 5.0f);
    host.run();

    // The values the state changed back and those it left as they were, each once.
    host.restoreState (saved);
    expectEveryValueOnce (host.run(), { { "mode", 2.0f }, { "time", 777.0f } });
    EXPECT_EQ (host.getAllocationsInLastRun(), 0u) << "the announcing run allocates";
    EXPECT_TRUE (host.run().empty());
}
