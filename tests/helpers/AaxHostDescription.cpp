/*
 * Gathers, from one temporary processor and the plug-in's build macros, the registration data an
 * AAX host reads: names, category, meter count, codes, version, and one component per accepted
 * input/output pairing of stem formats. describe() does the building; it walks stemFormats() twice
 * to form each pairing and asks the processor about it. fourCharCode() packs a four-letter code
 * into a 32-bit integer.
 */
#include "AaxHostDescription.h"

juce::Array<juce::AudioChannelSet> AaxHostDescription::stemFormats()
{
    using Set = juce::AudioChannelSet;
    return { Set::mono(),
             Set::stereo(),
             Set::createLCR(),
             Set::createLCRS(),
             Set::quadraphonic(),
             Set::create5point0(),
             Set::create5point1(),
             Set::create6point0(),
             Set::create6point1(),
             Set::create7point0SDDS(),
             Set::create7point1SDDS(),
             Set::create7point0(),
             Set::create7point1(),
             Set::create7point0point2(),
             Set::create7point1point2(),
             Set::ambisonic (1),
             Set::ambisonic (2),
             Set::ambisonic (3) };
}

// The array reference accepts only four characters plus the terminator. For "ABCD" the result is
// 0x41424344. Each byte passes through uint8 first, so a char with its top bit set is not
// sign-extended into the higher bytes.
juce::uint32 AaxHostDescription::fourCharCode (const char (&code)[5])
{
    return ((juce::uint32) (juce::uint8) code[0] << 24) | ((juce::uint32) (juce::uint8) code[1] << 16)
           | ((juce::uint32) (juce::uint8) code[2] << 8) | (juce::uint32) (juce::uint8) code[3];
}

AaxHostDescription AaxHostDescription::describe()
{
    AaxHostDescription description;
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());

    // The plug-in name goes in first, so it is always entry 0. Alternate names equal to it, or to
    // each other, are skipped.
    description.effectNames.addIfNotAlreadyThere (JucePlugin_Name);
    for (const auto& name : processor->getAlternateDisplayNames())
        description.effectNames.addIfNotAlreadyThere (name);

    description.category = JucePlugin_AAXCategory;

    // Only the top 16 bits of a category are compared, so a meter parameter is counted whatever
    // its lower bits hold.
    for (auto* parameter : processor->getParameters())
        if ((parameter->getCategory() & 0xffff0000) == juce::AudioProcessorParameter::inputMeter
            || (parameter->getCategory() & 0xffff0000) == juce::AudioProcessorParameter::outputMeter)
            ++description.numMeters;

    // 18 formats squared gives 324 pairings, input-major. Each layout has exactly one input and
    // one output bus, and only layouts the processor accepts become components.
    for (const auto& input : stemFormats())
        for (const auto& output : stemFormats())
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (input);
            layout.outputBuses.add (output);
            if (! processor->checkBusesLayoutSupported (layout))
                continue;

            Component component;
            component.input = input;
            component.output = output;
            component.manufacturerId = JucePlugin_AAXManufacturerCode;
            component.productId = JucePlugin_AAXProductId;
            component.bypassAllowed = JucePlugin_AAXDisableBypass == 0;
            component.usesOwnEditor = processor->hasEditor();
            component.multiMonoAllowed = JucePlugin_AAXDisableMultiMono == 0;
            description.components.push_back (component);
        }

    // The identifier macro is a bare token, so it is stringified rather than assigned.
    description.effectIdentifier = JUCE_STRINGIFY (JucePlugin_AAXIdentifier);
    description.manufacturerName = JucePlugin_Manufacturer;
    description.packageNames.add (JucePlugin_Desc);
    description.packageNames.add (JucePlugin_Name);
    description.packageVersion = JucePlugin_VersionCode;
    description.sdkVersion = 0x0208;
    return description;
}
