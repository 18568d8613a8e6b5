// The render tool's renderer on its own, driven by small processors that stand in for a
// plug-in that goes wrong (or rings in a known pattern), so that the renderer's own rules
// are checked without depending on a fault in the real plug-in.

#include "OfflineRenderer.h"
#include "RenderError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
/** A stereo effect that writes `value` into its output at given sample positions. */
class MarkingProcessor : public juce::AudioProcessor
{
public:
    MarkingProcessor (std::vector<juce::int64> positionsToMark, float valueToWrite)
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          positions (std::move (positionsToMark)), value (valueToWrite)
    {
    }

    void prepareToPlay (double, int) override { position = 0; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (const auto p : positions)
            if (p >= position && p < position + buffer.getNumSamples())
                buffer.setSample (1, (int) (p - position), value);
        position += buffer.getNumSamples();
    }

    const juce::String getName() const override { return "marking"; }
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    std::vector<juce::int64> positions;
    float value;
    juce::int64 position = 0;
};

constexpr double rate = 8000.0;

juce::AudioBuffer<float> silence (double seconds)
{
    juce::AudioBuffer<float> buffer (2, (int) std::lround (seconds * rate));
    buffer.clear();
    return buffer;
}

struct NotAudioCase
{
    const char* name;
    float value;
    juce::int64 position;
};

void PrintTo (const NotAudioCase& c, std::ostream* os) { *os << c.name; }

class RendererRefusesOutput : public ::testing::TestWithParam<NotAudioCase>
{
};
} // namespace

// A sample that is not a finite number, in the input's time or in the tail, stops the
// render with a message that says where it was; the processor is left without the
// renderer's play head.
TEST_P (RendererRefusesOutput, ThatIsNotAudio)
{
    const auto c = GetParam();
    MarkingProcessor processor ({ c.position }, c.value);
    OfflineRenderer renderer (processor, 64);

    try
    {
        renderer.render (silence (0.5), rate, 2.0, [] { return 800; });
        FAIL() << "the render succeeded";
    }
    catch (const RenderError& error)
    {
        const juce::String message (error.what());
        EXPECT_EQ (error.exitCode(), 1);
        EXPECT_TRUE (message.contains ("not audio")) << message;
        EXPECT_TRUE (message.contains ("sample " + juce::String (c.position) + " ")) << message;
        EXPECT_TRUE (message.contains ("right channel")) << message;
    }
    EXPECT_EQ (processor.getPlayHead(), nullptr);
}

INSTANTIATE_TEST_SUITE_P (NonFiniteSamples,
                          RendererRefusesOutput,
                          ::testing::Values (NotAudioCase { "NaNInTheInputsTime", std::numeric_limits<float>::quiet_NaN(), 1000 },
                                             NotAudioCase { "InfinityInTheTail", std::numeric_limits<float>::infinity(), 9000 },
                                             NotAudioCase { "NegativeInfinityOnTheLastSample", -std::numeric_limits<float>::infinity(), 19999 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

// The automatic tail waits the longer of the spacing between repeats and one second: clicks
// 1.5 s apart all stay in when the spacing says so, and clicks 0.9 s apart stay in even when
// the spacing is given as far less.
TEST (OfflineRenderer, AutomaticTailWaitsForTheNextRepeat)
{
    const struct
    {
        double clickSpacingSeconds;
        int repeatSpacingSamples;
    } cases[] = { { 1.5, (int) (1.5 * rate) }, { 0.9, (int) (0.1 * rate) } };

    for (const auto& c : cases)
    {
        std::vector<juce::int64> clicks;
        for (int i = 1; i <= 4; ++i)
            clicks.push_back ((juce::int64) std::lround (i * c.clickSpacingSeconds * rate));

        MarkingProcessor processor (clicks, 0.5f);
        OfflineRenderer renderer (processor, 64);
        const auto output = renderer.render (silence (0.2), rate, std::nullopt, [&c] { return c.repeatSpacingSamples; });
        EXPECT_EQ (output.getNumSamples(), clicks.back() + 1) << "clicks " << c.clickSpacingSeconds << " s apart";
    }
}
