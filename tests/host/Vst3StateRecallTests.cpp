// The VST3 recalling a state the way Ardour 7.3 loads a preset: the component's setState,
// then the controller's setComponentState, both with the host's process lock held, where the
// host's restartComponent wants the same lock; and the way any other host does, which hears
// of the new values from inside the call as it always did. Driven through the plain VST3
// interfaces, since JUCE's hosting keeps its own component handler.

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace
{
using namespace Steinberg;

/*  A host's component handler whose restartComponent takes the host's lock, as Ardour 7.3's
    does. A call made on the host's thread while the host is inside a call of its own would
    wait on that lock for good (if the host holds it): it is counted instead.
*/
class LockingComponentHandler : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        std::unique_lock<std::mutex> lock (hostLock, std::defer_lock);
        if (std::this_thread::get_id() == hostThread && insideHostCall)
            ++callsInsideHostCall;
        else
            lock.lock();
        flagsHeard |= flags;
        heard.signal();
        return kResultOk;
    }

    /** Runs a host call with the host's lock held. */
    template <typename Call>
    void hostCall (Call&& call)
    {
        const std::lock_guard<std::mutex> lock (hostLock);
        insideHostCall = true;
        call();
        insideHostCall = false;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; } // lives on the test's stack
    uint32 PLUGIN_API release() override { return 1; }

    std::atomic<int> callsInsideHostCall { 0 };
    std::atomic<int32> flagsHeard { 0 };
    juce::WaitableEvent heard;

private:
    const std::thread::id hostThread = std::this_thread::get_id();
    std::atomic<bool> insideHostCall { false };
    std::mutex hostLock;
};

/** The host application a plug-in is given, by name. */
class NamedHostApplication : public Vst::HostApplication
{
public:
    explicit NamedHostApplication (const char* nameIn) : name (nameIn) {}

    tresult PLUGIN_API getName (Vst::String128 out) override
    {
        const auto utf16 = name.toUTF16();
        std::fill (out, out + 128, 0);
        std::copy (utf16.getAddress(), utf16.getAddress() + std::min (127, (int) utf16.length()), out);
        return kResultOk;
    }

private:
    juce::String name;
};

/*  The built VST3's component and controller, created from its factory and connected as a
    host connects them.
*/
class RawVst3Host
{
public:
    explicit RawVst3Host (const char* hostName) : application (hostName)
    {
        const auto binaries = juce::File (CRESTLOW_VST3_PATH).getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
        if (binaries.isEmpty())
            return;
        library = dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        moduleExit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit"));
        auto* moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
        auto* getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (library, "GetPluginFactory"));
        if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr || ! moduleEntry (library))
            return;
        entered = true;
        factory = getFactory();

        for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) == kResultOk && juce::String (info.category) == kVstAudioEffectClass)
                factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        }
        if (component == nullptr || component->initialize (&application) != kResultOk)
            return;

        TUID controllerId {};
        component->getControllerClassId (controllerId);
        factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller));
        if (controller == nullptr || controller->initialize (&application) != kResultOk)
            return;

        component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
        controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
        if (componentPoint == nullptr || controllerPoint == nullptr)
            return;
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        connected = true;
    }

    ~RawVst3Host()
    {
        if (connected)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();
        if (controller != nullptr)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (factory != nullptr)
            factory->release();
        if (entered)
            moduleExit();
        // The library stays loaded: JUCE's statics in it outlive the module.
    }

    bool isValid() const { return connected; }

    Vst::ParamID parameterId (const juce::String& title) const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            if (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title))) == title)
                return info.id;
        }
        ADD_FAILURE() << "no parameter " << title;
        return Vst::kNoParamId;
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;

private:
    NamedHostApplication application;
    void* library = nullptr;
    bool (*moduleExit)() = nullptr;
    bool entered = false, connected = false;
    IPluginFactory* factory = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};
} // namespace

TEST (HostedVst3, RecalledStateIsAnnouncedAfterTheHostCallReturns)
{
    // Ardour (and Mixbus, built from it) holds its lock through the recall; other hosts hear
    // the notice before their call returns, as before (JUCE's hosting reads the values from it).
    struct Case { const char* hostName; bool hostHoldsItsLock; };
    const Case cases[] = { { "Ardour", true }, { "Mixbus", true }, { "JUCE Plugin Host", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hostName);
        LockingComponentHandler handler; // outlives the controller that holds it
        RawVst3Host host { c.hostName };
        ASSERT_TRUE (host.isValid()) << dlerror();
        host.controller->setComponentHandler (&handler);

        // A state with DelayTime at 80 % of its range; then the knob moves away.
        const auto time = host.parameterId ("DelayTime");
        host.controller->setParamNormalized (time, 0.8);
        MemoryStream saved;
        ASSERT_EQ (host.component->getState (&saved), kResultOk);
        host.controller->setParamNormalized (time, 0.1);

        handler.hostCall ([&] {
            saved.seek (0, IBStream::kIBSeekSet, nullptr);
            EXPECT_EQ (host.component->setState (&saved), kResultOk);
            saved.seek (0, IBStream::kIBSeekSet, nullptr);
            host.controller->setComponentState (&saved); // JUCE answers kNotImplemented, from the SDK base
        });

        if (c.hostHoldsItsLock)
            EXPECT_EQ (handler.callsInsideHostCall, 0) << "restartComponent came before the host's call returned (a freeze in Ardour 7.3)";
        else
            EXPECT_EQ (handler.callsInsideHostCall, 1) << "other hosts hear of the values from inside the call, as before";
        ASSERT_TRUE (handler.heard.wait (10000)) << "the host never heard that the parameter values changed";
        EXPECT_NE (handler.flagsHeard & Vst::kParamValuesChanged, 0);
        EXPECT_NEAR (host.controller->getParamNormalized (time), 0.8, 1.0e-3);
    }
}
