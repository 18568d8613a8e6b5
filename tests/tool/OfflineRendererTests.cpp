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
/** A stereo effect that writes `value` into its right channel over runs of samples. */
class MarkingProcessor : public juce::AudioProcessor
{
public:
    struct Run
    {
        juce::int64 start;
        juce::int64 length = 1;
        float value = 0.0f; // 0: the processor's own value
    };

    MarkingProcessor (std::vector<Run> runsToMark, float valueToWrite)
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          runs (std::move (runsToMark)), value (valueToWrite)
    {
    }

    void prepareToPlay (double, int) override { position = 0; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (const auto& run : runs)
                if (position + i >= run.start && position + i < run.start + run.length)
                    buffer.setSample (1, i, run.value != 0.0f ? run.value : value);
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
    std::vector<Run> runs;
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

/** Renders a recording held in memory and gathers the output the renderer hands on. */
juce::AudioBuffer<float> render (OfflineRenderer& renderer, const juce::AudioBuffer<float>& recording, std::optional<double> tailSeconds, int repeatSpacing)
{
    const OfflineRenderer::Input input { recording.getNumChannels(), recording.getNumSamples(), [&recording] (juce::AudioBuffer<float>& destination, juce::int64 position)
                                         {
                                             for (int ch = 0; ch < destination.getNumChannels(); ++ch)
                                                 destination.copyFrom (ch, 0, recording, ch, (int) position, destination.getNumSamples());
                                         } };
    juce::AudioBuffer<float> output (2, 0);
    const auto length = renderer.render (input, rate, tailSeconds, [repeatSpacing] { return repeatSpacing; }, [&output] (const juce::AudioBuffer<float>& block)
                                         {
                                             const auto start = output.getNumSamples();
                                             output.setSize (2, start + block.getNumSamples(), true);
                                             for (int ch = 0; ch < 2; ++ch)
                                                 output.copyFrom (ch, start, block, ch, 0, block.getNumSamples());
                                         });
    EXPECT_EQ (length, output.getNumSamples());
    return output;
}

struct NotAudioCase
{
    const char* name;
    float value;
    MarkingProcessor::Run run;
    juce::int64 reportedSample;
    const char* what;
};

void PrintTo (const NotAudioCase& c, std::ostream* os) { *os << c.name; }

class RendererRefusesOutput : public ::testing::TestWithParam<NotAudioCase>
{
};
} // namespace

// A sample that is not a finite number, in the input's time or in the tail, or output held
// at full scale for longer than a plug-in with a working limiter ever holds it, stops the
// render with a message that says where it was; the processor is left without the
// renderer's play head.
TEST_P (RendererRefusesOutput, ThatIsNotAudio)
{
    const auto c = GetParam();
    MarkingProcessor processor ({ c.run }, c.value);
    OfflineRenderer renderer (processor, 64);

    try
    {
        render (renderer, silence (0.5), 2.0, 800);
        FAIL() << "the render succeeded";
    }
    catch (const RenderError& error)
    {
        const juce::String message (error.what());
        EXPECT_EQ (error.exitCode(), 1);
        EXPECT_TRUE (message.contains ("not audio")) << message;
        EXPECT_TRUE (message.contains ("sample " + juce::String (c.reportedSample) + " ")) << message;
        EXPECT_TRUE (message.contains (c.what)) << message;
        EXPECT_TRUE (message.contains ("right channel")) << message;
    }
    EXPECT_EQ (processor.getPlayHead(), nullptr);
}

INSTANTIATE_TEST_SUITE_P (OutputThatIsNotAudio,
                          RendererRefusesOutput,
                          ::testing::Values (NotAudioCase { "NaNInTheInputsTime", std::numeric_limits<float>::quiet_NaN(), { 1000 }, 1000, "not a finite number" },
                                             NotAudioCase { "InfinityInTheTail", std::numeric_limits<float>::infinity(), { 9000 }, 9000, "not a finite number" },
                                             NotAudioCase { "NegativeInfinityOnTheLastSample", -std::numeric_limits<float>::infinity(), { 19999 }, 19999, "not a finite number" },
                                             NotAudioCase { "HeldAtFullScale", 1.0f, { 3000, 801 }, 3000, "held at full scale" },
                                             NotAudioCase { "HeldBeyondFullScale", -3.0f, { 7990, 100000 }, 7990, "held at full scale" }),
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
        std::vector<MarkingProcessor::Run> clicks;
        for (int i = 1; i <= 4; ++i)
            clicks.push_back ({ (juce::int64) std::lround (i * c.clickSpacingSeconds * rate) });

        MarkingProcessor processor (clicks, 0.5f);
        OfflineRenderer renderer (processor, 64);
        const auto output = render (renderer, silence (0.2), std::nullopt, c.repeatSpacingSamples);
        EXPECT_EQ (output.getNumSamples(), clicks.back().start + 1) << "clicks " << c.clickSpacingSeconds << " s apart";
    }
}

// Full scale for a moment (a limiter's attack, a click) is still audio.
TEST (OfflineRenderer, BriefFullScaleIsAudio)
{
    MarkingProcessor processor ({ { 100, 1 }, { 1000, 800 } }, -1.0f); // one sample, then exactly 0.1 s
    OfflineRenderer renderer (processor, 64);
    const auto output = render (renderer, silence (0.5), 0.0, 800);
    EXPECT_EQ (output.getSample (1, 1799), -1.0f);
}

// Progress moves on evenly to the end: it never goes back and no step skips more than a
// tenth of the bar, also while an automatic tail rings out (clicks 0.25 s apart, each 6 dB
// below the one before, fall below -90 dBFS 3.75 s in), which may run for up to a minute.
TEST (OfflineRenderer, ProgressMovesEvenlyToTheEnd)
{
    std::vector<MarkingProcessor::Run> clicks;
    for (int i = 0; i < 20; ++i)
        clicks.push_back ({ 4000 + i * 2000, 1, 0.5f * std::pow (0.5f, (float) i) });

    for (const auto tail : { std::optional<double>(), std::optional<double> (3.0) })
    {
        MarkingProcessor processor (clicks, 0.5f);
        OfflineRenderer renderer (processor, 64);
        std::vector<double> reports;
        renderer.onProgress = [&reports] (double done) { reports.push_back (done); };
        render (renderer, silence (0.5), tail, 2000);

        const auto what = tail.has_value() ? "fixed tail" : "automatic tail";
        ASSERT_GT (reports.size(), 10u) << what;
        EXPECT_LE (reports.front(), 0.1) << what;
        EXPECT_EQ (reports.back(), 1.0) << what;
        for (size_t i = 1; i < reports.size(); ++i)
        {
            EXPECT_GE (reports[i], reports[i - 1]) << what << ", report " << i;
            EXPECT_LE (reports[i] - reports[i - 1], 0.1) << what << ", report " << i << " of " << reports.size();
        }
    }
}

namespace
{
/** Notes what the play head tells it at every block: the tempo (0 for none) and the beat position. */
class TempoReadingProcessor : public MarkingProcessor
{
public:
    TempoReadingProcessor() : MarkingProcessor ({}, 0.0f) {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const auto position = getPlayHead() != nullptr ? getPlayHead()->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
        tempos.push_back (position.hasValue() ? position->getBpm().orFallback (0.0) : -1.0);
        beats.push_back (position.hasValue() ? position->getPpqPosition().orFallback (-1.0) : -1.0);
        MarkingProcessor::processBlock (buffer, midi);
    }

    std::vector<double> tempos, beats;
};
} // namespace

// The renderer's transport reports the tempo it is given at every block, with the beat it
// has reached, as a host's would; given none, it reports none.
TEST (OfflineRenderer, PlayHeadReportsTheTempoGiven)
{
    for (const auto tempo : { std::optional<double> {}, std::optional<double> { 120.0 }, std::optional<double> { 87.5 } })
    {
        TempoReadingProcessor processor;
        OfflineRenderer renderer (processor, 100, tempo);
        render (renderer, silence (0.5), 0.0, 0);
        ASSERT_EQ (processor.tempos.size(), 40u);
        for (size_t block = 0; block < processor.tempos.size(); ++block)
        {
            EXPECT_EQ (processor.tempos[block], tempo.value_or (0.0)) << "block " << block;
            const auto beat = tempo ? (double) block * 100.0 / rate * *tempo / 60.0 : -1.0;
            EXPECT_NEAR (processor.beats[block], beat, 1.0e-9) << "block " << block;
        }
    }
}
