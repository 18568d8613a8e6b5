// crestlow-make-phrase: writes the demo's input, a few plucked notes, as a 24-bit WAV file.

#include "PluckedPhrase.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

int main (int argc, char* argv[])
{
    // An argv[1] starting with "-" is taken as an option, not a path; -h and --help exit 0 after
    // the usage, everything else 2.
    if (argc < 2 || argc > 3 || juce::String (argv[1]).startsWith ("-"))
    {
        std::cerr << "Usage: crestlow-make-phrase OUTPUT.wav [SAMPLE_RATE]\n"
                     "Writes a short phrase of plucked notes (mono, 24-bit, 48000 Hz unless given).\n";
        return argc >= 2 && (juce::String (argv[1]) == "--help" || juce::String (argv[1]) == "-h") ? 0 : 2;
    }

    // Text with no leading number reads as 0, which the check below refuses.
    const auto sampleRate = argc == 3 ? juce::String (argv[2]).getDoubleValue() : 48000.0;
    if (sampleRate < 8000.0 || sampleRate > 192000.0)
    {
        std::cerr << "crestlow-make-phrase: the sample rate goes from 8000 to 192000 Hz\n";
        return 2;
    }

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto phrase = PluckedPhrase::render (PluckedPhrase::demoNotes(), 0.8, sampleRate);

    // The file is written to a hidden temporary beside the target, so a failed write leaves any
    // existing target as it was.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
        {
            std::cerr << "crestlow-make-phrase: cannot write " << target.getFullPathName() << "\n";
            return 1;
        }

        juce::WavAudioFormat wav;
        // Mono, 24-bit and with no metadata, at the same rate the phrase was rendered at.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));
        if (writer == nullptr)
            return 1;
        stream.release(); // the writer owns it now
        writer->writeFromAudioSampleBuffer (phrase, 0, phrase.getNumSamples());
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        std::cerr << "crestlow-make-phrase: cannot write " << target.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
