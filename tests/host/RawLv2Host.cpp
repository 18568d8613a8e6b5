/*
 * Loads the plug-in binary from a bundle, instantiates it with a URID map, a max-block-length
 * option and the bounded-block feature, and connects its ports to buffers this object owns.
 * Messages from sendSet and sendGet are forged into one atom sequence in the control buffer. run
 * closes that sequence, runs one block while counting heap allocations, and collects the patch:Set
 * objects found on the notify port. The host's own map both encodes outgoing messages and decodes
 * the plug-in's replies. saveState and restoreState copy properties between the plug-in's state
 * interface and a StoredState.
 */
#include "RawLv2Host.h"

#include "AllocationCounter.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <dlfcn.h>

RawLv2Host::RawLv2Host (const std::string& bundle)
{
    // RTLD_NOW resolves every symbol at load time, so a broken binary fails here. On any early
    // return instance stays null, so isValid reports false.
    library = dlopen ((bundle + "/libCrestlowPitchedDelay.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return;
    auto* descriptorFunction = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    // Only index 0 is asked for: the first plug-in the binary describes.
    descriptor = descriptorFunction != nullptr ? descriptorFunction (0) : nullptr;
    if (descriptor == nullptr)
        return;

    lv2_atom_forge_init (&forge, &mapFeature);
    // The list ends with an all-zero entry. Its value points at the member maxBlockLength, which
    // lives as long as the host.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &maxBlockLength },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };
    // boundedBlockLength promises blocks no longer than maxBlockLength; run always passes exactly
    // that length.
    const LV2_Feature mapEntry { LV2_URID__map, &mapFeature }, optionsEntry { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) },
                      bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapEntry, &optionsEntry, &bounded, nullptr };
    instance = descriptor->instantiate (descriptor, 48000.0, (bundle + "/").c_str(), features);
    if (instance == nullptr)
        return;

    // Port indices audioIn1 to audioOut2 are 0 to 3 and double as indices into audio.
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

RawLv2Host::~RawLv2Host()
{
    if (instance != nullptr)
    {
        descriptor->deactivate (instance);
        descriptor->cleanup (instance);
    }
    // The library stays loaded: JUCE's statics in it outlive the instance.
}

LV2_URID RawLv2Host::urid (const std::string& uri)
{
    const auto found = urids.find (uri);
    if (found != urids.end())
        return found->second;
    // Ids start at 1, because 0 is not a valid URID. The first new URI gets 1, the next 2, and a
    // URI seen before returns its stored id.
    const auto id = (LV2_URID) urids.size() + 1;
    urids.emplace (uri, id);
    return id;
}

void RawLv2Host::sendSet (const char* id, float value)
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

// Without an id, the patch:Get carries no property, which asks for every property.
void RawLv2Host::sendGet (const char* id)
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

StoredState RawLv2Host::saveState()
{
    StoredState state;
    // The bytes are copied, so the plug-in's pointer need not outlive the call. A repeated key
    // overwrites the earlier value.
    const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
    {
        const auto* bytes = static_cast<const char*> (value);
        static_cast<StoredState*> (handle)->values[key] = { type, { bytes, bytes + size } };
        return LV2_STATE_SUCCESS;
    };
    stateInterface()->save (instance, store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    return state;
}

void RawLv2Host::restoreState (const StoredState& state)
{
    // Returns a pointer into the state's vector, valid while that state lives. A missing key
    // yields nullptr.
    const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
    {
        const auto& values = static_cast<const StoredState*> (handle)->values;
        const auto found = values.find (key);
        if (found == values.end())
            return nullptr;
        *size = found->second.bytes.size();
        *type = found->second.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return found->second.bytes.data();
    };
    stateInterface()->restore (instance, retrieve, const_cast<StoredState*> (&state), 0, nullptr);
}

RawLv2Host::PatchSets RawLv2Host::run()
{
    // A block with no messages still gets an empty sequence, so the control port always holds a
    // well-formed atom.
    if (! messagesStarted)
        startMessages();
    // Popping sets the sequence's final size. Resetting the flag makes the next send start a fresh
    // sequence at the buffer's start.
    lv2_atom_forge_pop (&forge, &sequenceFrame);
    messagesStarted = false;

    auto* out = reinterpret_cast<LV2_Atom_Sequence*> (notifyBuffer.data());
    // On an output port the host gives the capacity in atom.size: 1024 × 8 − 8 = 8184 bytes. The
    // plug-in writes its sequence over it.
    out->atom.type = 0;
    out->atom.size = (uint32_t) notifyBuffer.size() - (uint32_t) sizeof (LV2_Atom);
    {
        // The counting scope covers only the plug-in's run, not this host's parsing.
        const CountedAllocations allocations;
        descriptor->run (instance, (uint32_t) maxBlockLength);
        allocationsInLastRun = allocations.count();
    }

    PatchSets sets;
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
        // Each value is appended under its property URI, so a parameter reported twice shows up as
        // a vector of size 2.
        if (property != nullptr && value != nullptr && property->type == urid (LV2_ATOM__URID) && value->type == urid (LV2_ATOM__Float))
            sets[uri (reinterpret_cast<const LV2_Atom_URID*> (property)->body)].push_back (reinterpret_cast<const LV2_Atom_Float*> (value)->body);
    }
    return sets;
}

template <typename Write>
void RawLv2Host::send (Write&& write)
{
    if (! messagesStarted)
        startMessages();
    // Every event is stamped at frame 0, so all of them apply from the start of the next block.
    lv2_atom_forge_frame_time (&forge, 0);
    write();
}

void RawLv2Host::startMessages()
{
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlBuffer.data()), controlBuffer.size());
    lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    messagesStarted = true;
}

// Linear reverse lookup in the map; an id it never handed out gives an empty string.
std::string RawLv2Host::uri (LV2_URID id) const
{
    for (const auto& [text, value] : urids)
        if (value == id)
            return text;
    return {};
}

const LV2_State_Interface* RawLv2Host::stateInterface() const
{
    return static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
}

// A static trampoline for the C map callback. The handle is the this pointer stored in mapFeature.
LV2_URID RawLv2Host::mapUri (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<RawLv2Host*> (handle)->urid (uri); }

