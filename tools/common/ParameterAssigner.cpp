/*
 * Holds the processor's ranged parameters and turns option text into their values. assign finds a
 * parameter by ID, reads the text as a choice or a number, checks it and sets the parameter. Every
 * refusal is a usage RenderError whose message is built by rangeText and allowedValues, the same
 * wording describeParameters prints for help.
 */
#include "ParameterAssigner.h"

#include "NumberText.h"
#include "RenderError.h"
#include "TempoDivision.h"

// Parameters that are not RangedAudioParameter are skipped, so find reports their IDs as unknown
// options.
ParameterAssigner::ParameterAssigner (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameters.add (ranged);
}

juce::StringArray ParameterAssigner::getParameterIDs() const
{
    juce::StringArray ids;
    for (auto* parameter : parameters)
        ids.add (parameter->getParameterID());
    return ids;
}

// Linear search in the processor's order; IDs double as option names, hence the unknown-option
// message.
juce::RangedAudioParameter& ParameterAssigner::find (const juce::String& parameterID) const
{
    for (auto* parameter : parameters)
        if (parameter->getParameterID() == parameterID)
            return *parameter;

    throw RenderError::usage ("unknown option --" + parameterID.toStdString());
}

void ParameterAssigner::assign (const juce::String& parameterID, const juce::String& text)
{
    auto& parameter = find (parameterID);
    float value = 0.0f;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        value = choiceIndexFromText (*choice, text);
    }
    else
    {
        const auto number = parseNumber (text);
        const auto& range = parameter.getNormalisableRange();
        // Both ends are inclusive and nothing is clamped: 150 against a 0 to 100 range throws
        // rather than becoming 100.
        if (! number)
            throw RenderError::usage ("--" + parameterID.toStdString() + " " + text.toStdString() + " is not a number; "
                                      + rangeText (parameter).toStdString());
        if (*number < range.start || *number > range.end)
            throw RenderError::usage ("--" + parameterID.toStdString() + " " + text.toStdString() + " is out of range; "
                                      + rangeText (parameter).toStdString());
        value = (float) *number;
    }

    // A plain value or a choice index goes through convertTo0to1 to reach the 0 to 1 scale the
    // parameter stores.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

float ParameterAssigner::getValue (const juce::String& parameterID) const
{
    const auto& parameter = find (parameterID);
    // The stored value is normalised, so it is converted back to plain units; for a choice this
    // gives its index as a float.
    return parameter.convertFrom0to1 (parameter.getValue());
}

std::optional<int> ParameterAssigner::syncIndexFromText (const juce::String& text)
{
    // Only the off entry is matched here, ignoring case and surrounding spaces; every other
    // spelling is left to TempoDivision::parse.
    if (text.trim().equalsIgnoreCase (TempoDivision::names()[TempoDivision::off]))
        return TempoDivision::off;
    return TempoDivision::parse (text);
}

float ParameterAssigner::choiceIndexFromText (const juce::AudioParameterChoice& choice, const juce::String& text) const
{
    const auto& names = choice.choices;

    // For sync, text that TempoDivision cannot read falls through to the error below; no index or
    // name matching is tried.
    if (choice.getParameterID() == "sync")
    {
        if (const auto index = syncIndexFromText (text))
            return (float) *index;
    }
    else if (const auto index = parseNumber (text))
    {
        // Only a whole number from 0 to size-1 is accepted: with three choices, 2 gives 2, while
        // 2.5 or 3 throw. Numeric text never reaches the name matching.
        if (*index == std::floor (*index) && *index >= 0 && *index < names.size())
            return (float) *index;
    }
    else
    {
        // "Ping-Pong L", "ping-pong-l", "pingpong_l" and "PINGPONGL" all name the same choice.
        const auto key = [] (const juce::String& s)
        { return s.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789"); };
        for (int i = 0; i < names.size(); ++i)
            if (key (names[i]) == key (text))
                return (float) i;
    }

    const auto what = choice.getParameterID() == "sync" ? juce::String ("note value") : choice.getParameterID();
    throw RenderError::usage ("--" + choice.getParameterID().toStdString() + " " + text.toStdString() + " is not a "
                              + what.toStdString() + "; " + rangeText (choice).toStdString());
}

juce::String ParameterAssigner::allowedValues (const juce::RangedAudioParameter& parameter) const
{
    // Sync's wording is built from the TempoDivision names at index 1 and count()-1 rather than
    // from its choices.
    if (parameter.getParameterID() == "sync")
        return "off or a note value from " + TempoDivision::names()[1] + " to " + TempoDivision::names()[TempoDivision::count() - 1]
               + ", such as 1/8, 1/8. (dotted) or 1/8t (triplet)";

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        juce::StringArray spelled;
        // Both spellings are ones choiceIndexFromText accepts: "Ping-Pong L" at index 2 reads "2
        // or ping-pong-l".
        for (int i = 0; i < choice->choices.size(); ++i)
            spelled.add (juce::String (i) + " or " + optionSpelling (choice->choices[i]));
        return spelled.joinIntoString (", ");
    }

    const auto& range = parameter.getNormalisableRange();
    const auto unit = unitOf (parameter.getParameterID());
    // A range of 0 to 100 with unit "% wet" reads "0 to 100 % wet"; an ID without a unit gets no
    // trailing space.
    return juce::String (range.start) + " to " + juce::String (range.end) + (unit.isEmpty() ? "" : " " + unit);
}

juce::String ParameterAssigner::rangeText (const juce::RangedAudioParameter& parameter) const
{
    const auto isChoice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr;
    const auto verb = parameter.getParameterID() == "sync" ? " is " : (isChoice ? " is one of " : " goes from ");
    return parameter.getParameterID() + verb + allowedValues (parameter);
}

juce::String ParameterAssigner::describeParameters() const
{
    juce::String lines;
    for (auto* parameter : parameters)
    {
        // The default is normalised too; after conversion a choice's default is the index used to
        // look up its name.
        const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        auto defaultText = juce::String (defaultValue);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            defaultText = optionSpelling (choice->choices[(int) defaultValue]);

        // Two spaces, the option padded to 20 and two more spaces put the text at column 24, which
        // the sync note below indents to match.
        lines << "  " << ("--" + parameter->getParameterID() + " VALUE").paddedRight (' ', 20) << "  "
              << allowedValues (*parameter) << " (default " << defaultText << ")\n";
        if (parameter->getParameterID() == "sync")
            lines << juce::String::repeatedString (" ", 24) << "needs --bpm: the delay time is then the note value at that tempo,\n"
                  << juce::String::repeatedString (" ", 24) << "kept within --time's range\n";
    }
    return lines;
}

juce::String ParameterAssigner::unitOf (const juce::String& parameterID)
{
    static const std::map<juce::String, juce::String> units {
        { "time", "ms" },
        { "pan", "% (negative is left)" },
        { "pitch", "semitones" },
        { "feedback", "dB" },
        { "filter", "(below 0 low-pass, above 0 high-pass)" },
        { "in", "dB" },
        { "out", "dB" },
        { "mix", "% wet" },
    };
    const auto found = units.find (parameterID);
    return found != units.end() ? found->second : juce::String();
}

juce::String ParameterAssigner::optionSpelling (const juce::String& choiceName)
{
    // Only spaces change: "Ping-Pong L" becomes "ping-pong-l", which choiceIndexFromText's key
    // maps back to the same choice.
    return choiceName.toLowerCase().replaceCharacter (' ', '-');
}
