#pragma once

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

/** What a host keeps of a plug-in's state: each property by key. */
struct StoredState
{
    struct Value { uint32_t type; std::vector<char> bytes; };
    std::map<uint32_t, Value> values;
};

/*  The built LV2 driven through the plain LV2 C interface, as a host drives it: one instance
    of the plug-in binary in a bundle, its ports connected, running blocks of silence with the
    messages sent to its control port, reading the patch:Set messages of its notify port.
*/
class RawLv2Host
{
public:
    /** The patch:Set messages of one run, their values by property URI. */
    using PatchSets = std::map<std::string, std::vector<float>>;

    explicit RawLv2Host (const std::string& bundle = CRESTLOW_LV2_BUNDLE);
    ~RawLv2Host();

    bool isValid() const { return instance != nullptr; }

    LV2_URID urid (const std::string& uri);
    LV2_URID_Map* getMap() { return &mapFeature; }
    LV2_Handle getHandle() const { return instance; }

    /** patch:Set of one parameter's plain value, as a host's control would send it. */
    void sendSet (const char* id, float value);

    /** patch:Get of every property, or of the one parameter named. */
    void sendGet (const char* id = nullptr);

    /** The plug-in's state, through its state interface, as a host saves it. */
    StoredState saveState();

    /** Restores a state as a host restores a saved session or loads a preset. */
    void restoreState (const StoredState& state);

    /** Runs one block with the messages sent since the last one. */
    PatchSets run();

    /** The heap allocations the plug-in made in the last run. */
    std::size_t getAllocationsInLastRun() const { return allocationsInLastRun; }

    /** A parameter's property URI, from its ID. */
    static std::string parameterUri (const char* id) { return std::string (CRESTLOW_LV2_URI) + ":" + id; }

private:
    // JUCE's LV2 port order: audio inputs, audio outputs, then these.
    enum Port : uint32_t { audioIn1, audioIn2, audioOut1, audioOut2, control, notify, latency, freeWheeling, enabled };

    template <typename Write>
    void send (Write&& write);
    void startMessages();
    std::string uri (LV2_URID id) const;
    const LV2_State_Interface* stateInterface() const;
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri);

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
    std::size_t allocationsInLastRun = 0;
};
