// The LV2 asked for its parameter values the way generic host controls ask: a patch:Get on
// its control port, answered with patch:Set messages on its notify port. Driven through the
// plain LV2 C interface, since JUCE's LV2 hosting neither sends the request nor shows the
// answer.

#include <juce_core/juce_core.h>

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
// JUCE's LV2 port order: audio inputs, audio outputs, then these.
enum Port : uint32_t { audioIn1, audioIn2, audioOut1, audioOut2, control, notify, latency, freeWheeling, enabled };

std::string parameterUri (const char* id) { return std::string (CRESTLOW_LV2_URI) + ":" + id; }

class RawLv2Host
{
public:
    RawLv2Host()
    {
        library = dlopen (CRESTLOW_LV2_BUNDLE "/libCrestlowPitchedDelay.so", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        auto* descriptorFunction = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        descriptor = descriptorFunction != nullptr ? descriptorFunction (0) : nullptr;
        if (descriptor == nullptr)
            return;

        lv2_atom_forge_init (&forge, &mapFeature);
        const LV2_Options_Option options[] = {
            { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &maxBlockLength },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
        };
        const LV2_Feature mapEntry { LV2_URID__map, &mapFeature }, optionsEntry { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) },
                          bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapEntry, &optionsEntry, &bounded, nullptr };
        instance = descriptor->instantiate (descriptor, 48000.0, CRESTLOW_LV2_BUNDLE "/", features);
        if (instance == nullptr)
            return;

        for (auto& channel : audio)
            channel.assign ((size_t) maxBlockLength, 0.0f);
        for (uint32_t port = audioIn1; port <= audioOut2; ++port)
            descriptor->connect_port (instance, port, audio[port].data());
        descriptor->connect_port (instance, control, controlBuffer.data());
        descriptor->connect_port (instance, notify, notifyBuffer.data());
        descriptor->connect_port (instance, latency, &latencyValue);
        descriptor->connect_port (instance, freeWheeling, &freeWheelingValue);
        descriptor->connect_port (instance, enabled, &enabledValue);
        descriptor->activate (instance);
    }

    ~RawLv2Host()
    {
        if (instance != nullptr)
        {
            descriptor->deactivate (instance);
            descriptor->cleanup (instance);
        }
        // The library stays loaded: JUCE's statics in it outlive the instance.
    }

    bool isValid() const { return instance != nullptr; }

    LV2_URID urid (const std::string& uri)
    {
        const auto found = urids.find (uri);
        if (found != urids.end())
            return found->second;
        const auto id = (LV2_URID) urids.size() + 1;
        urids.emplace (uri, id);
        return id;
    }

    /** patch:Set of one parameter's plain value, as a host's control would send it. */
    void sendSet (const char* id, float value)
    {
        send ([&] {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urid (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urid (parameterUri (id)));
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        });
    }

    /** patch:Get of every property, or of the one parameter named. */
    void sendGet (const char* id = nullptr)
    {
        send ([&] {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urid (LV2_PATCH__Get));
            if (id != nullptr)
            {
                lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urid (parameterUri (id)));
            }
            lv2_atom_forge_pop (&forge, &object);
        });
    }

    /** Runs one block with the messages sent since the last one; returns the patch:Set
        messages of the notify port, by property URI. */
    std::map<std::string, std::vector<float>> run()
    {
        if (! messagesStarted)
            startMessages();
        lv2_atom_forge_pop (&forge, &sequenceFrame);
        messagesStarted = false;

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (notifyBuffer.data());
        out->atom.type = 0;
        out->atom.size = (uint32_t) notifyBuffer.size() - (uint32_t) sizeof (LV2_Atom);
        descriptor->run (instance, (uint32_t) maxBlockLength);

        std::map<std::string, std::vector<float>> sets;
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (event->body.type != urid (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urid (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urid (LV2_PATCH__property), &property, urid (LV2_PATCH__value), &value, 0);
            if (property != nullptr && value != nullptr && property->type == urid (LV2_ATOM__URID) && value->type == urid (LV2_ATOM__Float))
                sets[uri (reinterpret_cast<const LV2_Atom_URID*> (property)->body)].push_back (reinterpret_cast<const LV2_Atom_Float*> (value)->body);
        }
        return sets;
    }

private:
    template <typename Write>
    void send (Write&& write)
    {
        if (! messagesStarted)
            startMessages();
        lv2_atom_forge_frame_time (&forge, 0);
        write();
    }

    void startMessages()
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlBuffer.data()), controlBuffer.size());
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        messagesStarted = true;
    }

    std::string uri (LV2_URID id) const
    {
        for (const auto& [text, value] : urids)
            if (value == id)
                return text;
        return {};
    }

    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<RawLv2Host*> (handle)->urid (uri); }

    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map mapFeature { this, mapUri };
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequenceFrame {};
    bool messagesStarted = false;
    int32_t maxBlockLength = 512;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    std::vector<float> audio[4];
    std::vector<uint64_t> controlBuffer = std::vector<uint64_t> (1024), notifyBuffer = std::vector<uint64_t> (1024);
    float latencyValue = 0.0f, freeWheelingValue = 0.0f, enabledValue = 1.0f;
};
} // namespace

TEST (HostedLv2, AnswersARequestForTheParameterValues)
{
    RawLv2Host host;
    ASSERT_TRUE (host.isValid()) << dlerror();
    host.run();

    host.sendSet ("time", 777.0f);
    host.sendSet ("mode", 2.0f);
    EXPECT_TRUE (host.run().empty()) << "a host's own change is not echoed back";

    // Every parameter, each once, at its current value.
    host.sendGet();
    const auto all = host.run();
    struct Expected { const char* id; float value; };
    const Expected expected[] = { { "mode", 2.0f }, { "time", 777.0f }, { "pan", 0.0f }, { "pitch", 0.0f }, { "feedback", -6.0f },
                                  { "filter", 0.0f }, { "in", 0.0f }, { "out", 0.0f }, { "mix", 50.0f } };
    EXPECT_EQ (all.size(), std::size (expected));
    for (const auto& e : expected)
    {
        const auto found = all.find (parameterUri (e.id));
        ASSERT_NE (found, all.end()) << e.id << " was not reported";
        ASSERT_EQ (found->second.size(), 1u) << e.id;
        EXPECT_NEAR (found->second[0], e.value, 1.0e-3) << e.id;
    }

    // One parameter by name; nothing more afterwards.
    host.sendGet ("time");
    const auto one = host.run();
    ASSERT_EQ (one.size(), 1u);
    EXPECT_EQ (one.begin()->first, parameterUri ("time"));
    EXPECT_TRUE (host.run().empty());
}
